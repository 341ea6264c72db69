// A host that chooses the synthesizer port again and again (as it does after
// every device change) and adds its DLS collections each time: the heap the
// process holds stays where it was. FluidSynth's DLS reader keeps a copy of
// every instrument's name for good on each reading of a file, so the files
// must not be read again.
#include "DlsBuilder.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "api/ControllerInstance.h"
#include "api/OfflinePlatform.h"
#include "api/Tsl3Controller.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TSL_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TSL_SANITIZER_HEAP 1
#endif
#endif
#ifdef TSL_SANITIZER_HEAP
// The sanitizers' runtime has it; GCC installs no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace Tessaloop::Core;

// Bytes the heap has handed out and not taken back: the sanitizers' own
// count where their allocator serves the process, else glibc's (its arenas
// and its mapped blocks).
int64_t HeapBytesInUse()
{
#ifdef TSL_SANITIZER_HEAP
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

// Three collections of a hundred named instruments each, on banks of their
// own.
constexpr int Collections = 3;
constexpr int InstrumentsEach = 100;

// Device changes before the heap is looked at (everything made once is made
// by then), and after.
constexpr int WarmUpCycles = 20;
constexpr int MeasuredCycles = 300;
// What a device change may leave behind on average: vectors that reached a
// larger size, GLib's caches. One reading of one of the collections leaves
// kilobytes.
constexpr int64_t BytesPerCycleAllowed = 64;

class CollectionMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < Collections; ++i) {
            std::vector<TslTest::DlsBuilder::Instrument> instruments = TslTest::DlsBuilder::Many(InstrumentsEach);
            for (auto& instrument : instruments) {
                instrument.bankMsb = 10 + i;
            }
            paths_.push_back((dir_.Path() / ("collection" + std::to_string(i) + ".dls")).string());
            TslTest::DlsBuilder::Write(paths_.back(), TslTest::DlsBuilder::Build(instruments));
        }
        OfflinePlatform::Options options;
        options.wavPath = (dir_.Path() / "out.wav").string();
        const char* small = "/usr/share/sounds/sf2/TimGM6mb.sf2";
        options.soundFontPath = std::filesystem::exists(small) ? small : "";
        std::string error;
        std::shared_ptr<OfflinePlatform> platform = OfflinePlatform::Create(options, error);
        ASSERT_NE(platform, nullptr) << error;
        InstallController(std::make_unique<Tsl3Controller>(platform));
        const TslTest::Bytes song = TslTest::SimpleSong();
        ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
    }
    void TearDown() override { DestroyController(); }

    // The port chosen, the collections added, a song played a moment and
    // everything released, as a host does it around a device change.
    void DeviceChange()
    {
        ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
        for (const std::string& path : paths_) {
            ASSERT_EQ(TSLAddDLS(path.c_str()), TSL_OK) << path;
        }
        ASSERT_EQ(TSLPlay(0, 1, 0), TSL_OK);
        TSLStop();
        TSLFree();
    }

    TslTest::TempDir dir_;
    std::vector<std::string> paths_;
};

TEST_F(CollectionMemory, DeviceChangesWithTheSameCollectionsKeepTheHeapWhereItWas)
{
    for (int cycle = 0; cycle < WarmUpCycles; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(DeviceChange());
    }
    const int64_t before = HeapBytesInUse();
    for (int cycle = 0; cycle < MeasuredCycles; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(DeviceChange());
    }
    const int64_t grown = HeapBytesInUse() - before;
    std::printf("the heap grew by %lld bytes over %d device changes\n", static_cast<long long>(grown), MeasuredCycles);
    EXPECT_LE(grown, BytesPerCycleAllowed * MeasuredCycles);
}

}  // namespace
