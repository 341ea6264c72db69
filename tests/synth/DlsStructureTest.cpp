// The structure check of DLS files (DlsStructureIsSound) on its own: what
// it finds sound of bank8.dls changed in one thing each (the same files
// through the synthesizer port are in SynthPortTest.cpp), and that it
// answers at once for large files.
#include "CaseName.h"
#include "DlsVariants.h"
#include "SynthTestSupport.h"
#include "TempDir.h"
#include "synth/Patches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

using TslTest::Dls::Bytes;

const std::string DlsDir = TSL_DLS_TEST_DIR;

Bytes Bank8()
{
    const std::vector<char> bytes = TslTest::FileBytes(DlsDir + "/bank8.dls");
    return {bytes.begin(), bytes.end()};
}

TEST(DlsStructureTest, TheTestCollectionsAreSound)
{
    EXPECT_TRUE(DlsStructureIsSound(DlsDir + "/bank8.dls"));
    EXPECT_TRUE(DlsStructureIsSound(DlsDir + "/small-gm.dls"));
}

TEST(DlsStructureTest, Bank8WrittenAgainIsTheSame)
{
    TslTest::Dls::Collection collection(Bank8());
    EXPECT_EQ(collection.Write(), Bank8());
    EXPECT_EQ(collection.WaveCount(), 7U);
}

class DlsVariantTest : public ::testing::TestWithParam<TslTest::Dls::Variant> {};

TEST_P(DlsVariantTest, IsSoundOrNot)
{
    TslTest::Dls::Collection collection(Bank8());
    GetParam().change(collection);
    const TslTest::TempDir folder;
    const std::string file = folder.Write("variant.dls", collection.Write());
    EXPECT_EQ(DlsStructureIsSound(file), GetParam().sound);
}

INSTANTIATE_TEST_SUITE_P(Bank8, DlsVariantTest, ::testing::ValuesIn(TslTest::Dls::Variants()), TslTest::CaseName());

// The header of a DLS file whose RIFF chunk holds `riffSize` bytes after
// its own header.
Bytes RiffHeader(uint32_t riffSize)
{
    Bytes header{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'D', 'L', 'S', ' '};
    TslTest::Dls::Put32(header, 4, riffSize);
    return header;
}

// The check's answer for the file, and the seconds it took.
std::pair<bool, double> TimedCheck(const std::string& file)
{
    const auto start = std::chrono::steady_clock::now();
    const bool sound = DlsStructureIsSound(file);
    return {sound, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// Read a seek and a read at a time, 8 MB of empty chunks took 7 s, a file
// of 80 MB of zeros 59 s and one of 1 GiB more than 200 s, all on the host's
// thread; read in blocks, each takes milliseconds. The bound is generous
// for slow machines and sanitizers.
constexpr double QuickSeconds = 2.0;

TEST(DlsStructureTest, AMillionEmptyChunksAreAnsweredQuickly)
{
    constexpr uint32_t Chunks = 1'000'000;
    Bytes bytes = RiffHeader(4 + 8 * Chunks);
    const Bytes empty{'J', 'U', 'N', 'K', 0, 0, 0, 0};
    for (uint32_t i = 0; i < Chunks; ++i) {
        bytes.insert(bytes.end(), empty.begin(), empty.end());
    }
    const TslTest::TempDir folder;
    const std::string file = folder.Write("empty-chunks.dls", bytes);
    const auto [sound, seconds] = TimedCheck(file);
    EXPECT_TRUE(sound) << "chunks that hold nothing the reader minds";
    EXPECT_LT(seconds, QuickSeconds);
    RecordProperty("seconds", std::to_string(seconds));
}

// A RIFF chunk of zeros, made sparse: the first chunk's id is none.
class DlsOfNothingTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(DlsOfNothingTest, IsRefusedAtOnce)
{
    const uint64_t size = GetParam();
    const TslTest::TempDir folder;
    const std::string file = folder.Write("nothing.dls", RiffHeader(static_cast<uint32_t>(size - 8)));
    std::filesystem::resize_file(file, size);
    ASSERT_EQ(std::filesystem::file_size(file), size);
    ASSERT_TRUE(IsDlsFile(file));
    const auto [sound, seconds] = TimedCheck(file);
    EXPECT_FALSE(sound);
    EXPECT_LT(seconds, QuickSeconds);
    RecordProperty("seconds", std::to_string(seconds));
}

std::string SizeName(const ::testing::TestParamInfo<uint64_t>& size)
{
    return std::to_string(size.param >> 20) + "MiB";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DlsOfNothingTest, ::testing::Values(uint64_t{80} << 20, uint64_t{1} << 30), SizeName);

// A file shorter than its RIFF header says, or than a chunk's header, is
// left to the reader: nothing in it is mishandled.
TEST(DlsStructureTest, AFileEndingEarlyIsLeftToTheReader)
{
    const TslTest::TempDir folder;
    Bytes bytes = RiffHeader(1000);
    const Bytes partial{'c', 'o', 'l', 'h'};
    bytes.insert(bytes.end(), partial.begin(), partial.end());
    EXPECT_TRUE(DlsStructureIsSound(folder.Write("short.dls", bytes)));
    EXPECT_TRUE(DlsStructureIsSound(folder.Write("header.dls", RiffHeader(4))));
    EXPECT_TRUE(DlsStructureIsSound((folder.Path() / "missing.dls").string()));
}

}  // namespace
}  // namespace Tessaloop::Core::Synth
