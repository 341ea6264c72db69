/*
 * Checks what SmfDocument makes of good and bad songs: the result code it returns and the state it
 * is left in. Small builders put images together byte by byte, so a table of cases can spoil one
 * header or chunk field at a time and run through a single parameterised test. The later tests
 * cover track bounds, several loads into one document, and file errors, part of which are compiled
 * for Windows or for POSIX systems only.
 */
#include "SmfBuilder.h"
#include "TempDir.h"
#include "base/ResultCode.h"
#include "smf/SmfDocument.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <filesystem>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Tessaloop::Core {
namespace {

using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

// Gives 14 bytes: the tag, a four-byte length and three two-byte fields. The length is written as
// passed, so a case can claim 7 while the fields still take 6.
Bytes Header(uint32_t length, uint32_t format, uint32_t tracks, uint32_t division)
{
    Bytes out{'M', 'T', 'h', 'd'};
    TslTest::AppendBig(out, length, 4);
    TslTest::AppendBig(out, format, 2);
    TslTest::AppendBig(out, tracks, 2);
    TslTest::AppendBig(out, division, 2);
    return out;
}

// Works the length out from the body, so cases that need a wrong length patch the bytes or spell
// them out. Exactly four characters of type are copied.
Bytes Chunk(const char* type, const Bytes& body)
{
    Bytes out(type, type + 4);
    TslTest::AppendBig(out, static_cast<uint32_t>(body.size()), 4);
    TslTest::Append(out, body);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        TslTest::Append(out, part);
    }
    return out;
}

// Must stay above OneTrackExact, which copies it: globals in one source file are initialised in
// order.
const Bytes EndOnly = Track().End().data;

struct HeaderCase {
    const char* name;
    Bytes image;
    int32_t result;
    int32_t tracks;  // when loaded
};

class SmfHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SmfHeaderTest, LoadsOrRefuses)
{
    const HeaderCase& c = GetParam();
    SmfDocument document;
    EXPECT_EQ(document.LoadFromMemory(c.image.data(), static_cast<int32_t>(c.image.size())), c.result);
    EXPECT_EQ(document.loaded, c.result == ResultCode::Ok);
    // The track count is compared only after a successful load, so the 0 in refused cases is a
    // filler.
    if (c.result == ResultCode::Ok) {
        EXPECT_EQ(document.trackCount, c.tracks);
        EXPECT_EQ(document.fromMemory, 1);
    }
}

// The last track's length field is followed by its body; a body of N bytes
// that ends the image is accepted, one more byte claimed is not.
const Bytes OneTrackExact = Concat({Header(6, 0, 1, 96), Chunk("MTrk", EndOnly)});
Bytes OneTrackClaimingMore()
{
    Bytes bytes = OneTrackExact;
    // Offset 21 is the low byte of the track length: 14 header bytes, 4 tag bytes, then the length
    // at 18 to 21. It now claims one byte more than the body has.
    bytes[21] = static_cast<uint8_t>(bytes[21] + 1);
    return bytes;
}

// NotSmf is for images without the right tag or with nothing after it, UnsupportedSmf for a
// length, format or division the loader does not take, and MalformedSmf for a cut header or tracks
// that do not bear out the count. The count is a minimum: with three counted, two chunks fail,
// while four load with trackCount 3.
INSTANTIATE_TEST_SUITE_P(
    Headers, SmfHeaderTest,
    ::testing::Values(
        HeaderCase{"Empty", {}, ResultCode::NotSmf, 0},
        HeaderCase{"OnlyMagic", {'M', 'T', 'h', 'd'}, ResultCode::NotSmf, 0},
        HeaderCase{"WrongMagic", Concat({Bytes{'R', 'I', 'F', 'F'}, Bytes(20, 0)}), ResultCode::NotSmf, 0},
        HeaderCase{"LengthSeven", Concat({Header(7, 0, 1, 96), Bytes(1, 0), Chunk("MTrk", EndOnly)}),
                   ResultCode::UnsupportedSmf, 0},
        HeaderCase{"FormatTwo", Concat({Header(6, 2, 1, 96), Chunk("MTrk", EndOnly)}), ResultCode::UnsupportedSmf, 0},
        HeaderCase{"SmpteDivision", Concat({Header(6, 0, 1, 0xE728), Chunk("MTrk", EndOnly)}),
                   ResultCode::UnsupportedSmf, 0},
        // No time can be measured with a time base of 0.
        HeaderCase{"DivisionZero", Concat({Header(6, 0, 1, 0), Chunk("MTrk", EndOnly)}), ResultCode::UnsupportedSmf, 0},
        HeaderCase{"NoTracks", Concat({Header(6, 1, 0, 96), Chunk("MTrk", EndOnly)}), ResultCode::MalformedSmf, 0},
        HeaderCase{"HeaderCutInLength", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6}, ResultCode::MalformedSmf, 0},
        HeaderCase{"HeaderEndsImage", Header(6, 0, 1, 96), ResultCode::MalformedSmf, 0},
        HeaderCase{"ThreeCountedTwoPresent",
                   Concat({Header(6, 1, 3, 96), Chunk("MTrk", EndOnly), Chunk("MTrk", EndOnly)}),
                   ResultCode::MalformedSmf, 0},
        HeaderCase{"ThreeCountedFourPresent",
                   Concat({Header(6, 1, 3, 96), Chunk("MTrk", EndOnly), Chunk("MTrk", EndOnly), Chunk("MTrk", EndOnly),
                           Chunk("MTrk", EndOnly)}),
                   ResultCode::Ok, 3},
        HeaderCase{"ForeignChunk", Concat({Header(6, 1, 2, 96), Chunk("MTrk", EndOnly), Chunk("XFIH", EndOnly)}),
                   ResultCode::MalformedSmf, 0},
        HeaderCase{"LastTrackReachesEnd", OneTrackExact, ResultCode::Ok, 1},
        HeaderCase{"LastTrackOneByteTooLong", OneTrackClaimingMore(), ResultCode::MalformedSmf, 0},
        // Its length field is the image's last four bytes, which cannot be read.
        HeaderCase{"EmptyTrackAtEnd", Concat({Header(6, 0, 1, 96), Chunk("MTrk", {})}), ResultCode::MalformedSmf, 0},
        HeaderCase{"TrackLengthHuge",
                   Concat({Header(6, 0, 1, 96), Bytes{'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF, 0}}),
                   ResultCode::MalformedSmf, 0},
        HeaderCase{"ManyTracksCountedFewPresent", Concat({Header(6, 1, 65535, 96), Chunk("MTrk", EndOnly)}),
                   ResultCode::MalformedSmf, 0}),
    TslTest::CaseName());

TEST(SmfDocumentTracks, TrackBoundsFollowTheChunks)
{
    const Bytes image = Smf({Track().NoteOn(0, 0, 60, 1).End(), Track().End()}, 96);
    SmfDocument document;
    ASSERT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
    ASSERT_EQ(document.trackCount, 2);
    EXPECT_EQ(document.timeBase, 96);
    // The first body starts after the 14-byte header and 8 bytes of tag and length. Its two events
    // take 4 bytes each, so it ends at 30, and 8 more bytes put the second body at 38. An end is
    // one past the track's last byte.
    EXPECT_EQ(document.tracks[0].start, 22);
    EXPECT_EQ(document.tracks[0].end, 22 + 8);
    EXPECT_EQ(document.tracks[1].start, 22 + 8 + 8);
    EXPECT_EQ(document.tracks[1].end, static_cast<int32_t>(image.size()));
}

// One document goes through all three loads, because the test is about what each leaves for the
// next. The failed load clears loaded and trackCount although a good song was there before.
TEST(SmfDocumentTracks, MemoryLoadKeepsPathAndFailedLoadLeavesNotLoaded)
{
    TslTest::TempDir dir;
    const std::string file = dir.Write("song.mid", TslTest::SimpleSong());
    SmfDocument document;
    const std::u16string path(file.begin(), file.end());
    ASSERT_EQ(document.LoadFromFile(path), ResultCode::Ok);
    EXPECT_EQ(document.fromMemory, 0);

    const Bytes image = TslTest::SimpleSong();
    ASSERT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
    EXPECT_EQ(document.path, path);

    const Bytes broken{'M', 'T', 'h', 'd'};
    EXPECT_EQ(document.LoadFromMemory(broken.data(), 4), ResultCode::NotSmf);
    EXPECT_FALSE(document.loaded);
    EXPECT_EQ(document.trackCount, 0);
    EXPECT_EQ(document.path, path);
}

class SmfFileLoadTest : public ::testing::Test {
protected:
    int32_t Load(const std::string& file) { return document.LoadFromFile(std::u16string(file.begin(), file.end())); }
    TslTest::TempDir dir;
    SmfDocument document;
};

TEST_F(SmfFileLoadTest, FileCodes)
{
    EXPECT_EQ(Load(dir.Write("ok.mid", TslTest::SimpleSong())), ResultCode::Ok);
    // A file missing from an existing folder has its own code; a missing folder, or a folder given
    // as the file, counts as a failed open.
    EXPECT_EQ(Load((dir.Path() / "missing.mid").string()), ResultCode::FileNotFound);
    EXPECT_EQ(Load((dir.Path() / "no-folder" / "song.mid").string()), ResultCode::FileOpenFailed);
    EXPECT_EQ(Load(dir.Path().string()), ResultCode::FileOpenFailed);
    EXPECT_EQ(Load(dir.Write("empty.mid", {})), ResultCode::NotSmf);
    EXPECT_EQ(Load(dir.Write("text.mid", {'h', 'e', 'l', 'l', 'o', '!'})), ResultCode::NotSmf);
    // Devices and pipes have no size to read.
#ifdef _WIN32
    EXPECT_EQ(Load("NUL"), ResultCode::FileSizeUnusable);
#else
    EXPECT_EQ(Load("/dev/zero"), ResultCode::FileSizeUnusable);
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing has the pipe open for writing, so a plain blocking open for reading would wait here
    // instead of returning a code.
    EXPECT_EQ(Load(fifo), ResultCode::FileSizeUnusable);
#endif
}

#ifdef _WIN32
// A song someone has open for writing is not read half-written: the reader
// shares the file for reading only, so the open fails.
TEST_F(SmfFileLoadTest, FileOpenForWritingElsewhereCannotBeOpened)
{
    const std::string file = dir.Write("busy.mid", TslTest::SimpleSong());
    const std::wstring name(file.begin(), file.end());
    // This handle lets others read and write, so it is the reader's own share mode that makes the
    // first load fail.
    HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Load(file), ResultCode::FileOpenFailed);
    CloseHandle(writer);
    EXPECT_EQ(Load(file), ResultCode::Ok);
}
#else
TEST_F(SmfFileLoadTest, UnreadableFileCannotBeOpened)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not apply to root";
    }
    const std::string file = dir.Write("locked.mid", TslTest::SimpleSong());
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    EXPECT_EQ(Load(file), ResultCode::FileOpenFailed);
}
#endif

// Sparse files: no disk space is used. 4 GiB and a few bytes is the size a
// reader of the low 32 bits alone would take for a small file.
TEST_F(SmfFileLoadTest, FilesOfTwoGibibytesOrMoreHaveUnusableSize)
{
    // The first size is one more than an int32_t can hold; the second has 22 in its low 32 bits.
    for (const int64_t size : {int64_t{1} << 31, (int64_t{1} << 32) + 22}) {
        const std::string file = (dir.Path() / ("sparse-" + std::to_string(size) + ".mid")).string();
        {
            // The block closes the stream and leaves an empty file, since resize_file does not
            // create one.
            std::ofstream out(file);
        }
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(size));
        EXPECT_EQ(Load(file), ResultCode::FileSizeUnusable) << size;
    }
}

#ifndef _WIN32
// A big file that is not a song is refused by its first bytes: the rest is
// never read (a sparse file just under 2 GiB, no disk used, all zeros after
// its junk start), so the process's peak memory grows by far less than the
// file's size.
TEST_F(SmfFileLoadTest, BigFileThatIsNotASongIsRefusedBeforeItIsRead)
{
    // 1920 MiB: small enough to pass the size limit tested above, so the refusal has to come from
    // the contents.
    constexpr int64_t Size = (int64_t{1} << 31) - (int64_t{1} << 27);
    const std::string file = dir.Write("big.mid", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(Size));
    const auto peakBytes = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return int64_t{usage.ru_maxrss} * 1024;
    };
    // The peak never falls during a process, so memory used by earlier tests counts here too, and
    // only growth from this point says anything about the load.
    const int64_t before = peakBytes();
    // Else reading it all would not show.
    ASSERT_LT(before, Size / 4);
    EXPECT_EQ(Load(file), ResultCode::NotSmf);
    // Allows 60 MiB of growth, far below the 1920 MiB a full read would need.
    EXPECT_LT(peakBytes() - before, Size / 32);
}
#endif

}  // namespace
}  // namespace Tessaloop::Core
