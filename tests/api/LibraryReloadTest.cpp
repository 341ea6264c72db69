// The shared library loaded, used and unloaded again and again, as hosts that
// load plug-ins on demand do: choosing the built-in synthesizer starts
// libinstpatch (for DLS files), whose GLib types outlive any unloading, so
// each later load must find it still there rather than register its types a
// second time and wait forever on GLib's lock; FluidSynth's worker threads
// must not lose their code. Each cycle plays a song on one output (the
// built-in synthesizer, the mapper, the synthesizer port or performance),
// and either releases it or unloads the library while it plays: the timer,
// the playback thread and the audio output must be gone with the library.
// This program links neither the library nor FluidSynth, so that dlclose
// really can unload them.
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <dlfcn.h>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A load, a device, a short play and a release take well under a second; a
// cycle still running after this long hangs, and the process ends with a message rather
// than waiting for the test runner's timeout.
constexpr unsigned CycleLimitSeconds = 30;
constexpr int Cycles = 3;

void ReportHang(int /*signal*/)
{
    static const char message[] = "a cycle of dlopen, TSLSetDevice, TSLPlay, TSLFree and dlclose did not return\n";
    static_cast<void>(::write(STDERR_FILENO, message, sizeof message - 1));
    ::_exit(1);
}

int ThreadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// One output, and how a cycle leaves it: released with TSLStop and TSLFree
// before dlclose, or still playing when the library goes.
struct ReloadCase {
    const char* name;
    int32_t device;
    bool releaseFirst;
};

class LibraryReload : public ::testing::TestWithParam<ReloadCase> {};

// The exports a cycle uses, looked up in one loaded copy of the library.
struct Exports {
    explicit Exports(void* library)
        : setDevice(reinterpret_cast<int32_t(TSLAPI*)(int32_t, void*)>(::dlsym(library, "TSLSetDevice"))),
          release(reinterpret_cast<void(TSLAPI*)()>(::dlsym(library, "TSLFree"))),
          readList(reinterpret_cast<int32_t(TSLAPI*)(const void*, int32_t, int32_t, int32_t)>(
              ::dlsym(library, "TSLReadList"))),
          play(reinterpret_cast<int32_t(TSLAPI*)(int32_t, int32_t, int32_t)>(::dlsym(library, "TSLPlay"))),
          stop(reinterpret_cast<void(TSLAPI*)()>(::dlsym(library, "TSLStop"))),
          getStatus(reinterpret_cast<void(TSLAPI*)(StatusRecord*)>(::dlsym(library, "TSLGetStatus")))
    {
    }
    bool Complete() const
    {
        return setDevice != nullptr && release != nullptr && readList != nullptr && play != nullptr &&
               stop != nullptr && getStatus != nullptr;
    }
    int32_t(TSLAPI* setDevice)(int32_t, void*);
    void(TSLAPI* release)();
    int32_t(TSLAPI* readList)(const void*, int32_t, int32_t, int32_t);
    int32_t(TSLAPI* play)(int32_t, int32_t, int32_t);
    void(TSLAPI* stop)();
    void(TSLAPI* getStatus)(StatusRecord*);
};

// Three quarter notes at 480 ticks a quarter, played in a loop.
const uint8_t LoopingSong[] = {'M',  'T', 'h',  'd',  0,    0,  0,   6,    0,    0,    0,   1,   0x01, 0xE0,
                               'M',  'T', 'r',  'k',  0,    0,  0,   31,   0x00, 0x90, 60,  100, 0x83, 0x60,
                               0x80, 60,  0,    0x00, 0x90, 64, 100, 0x83, 0x60, 0x80, 64,  0,   0x00, 0x90,
                               67,   100, 0x83, 0x60, 0x80, 67, 0,   0x00, 0xFF, 0x2F, 0x00};

TEST_P(LibraryReload, PlaysOnTheOutputAndUnloadsAgainAndAgain)
{
    const ReloadCase& c = GetParam();
    std::signal(SIGALRM, &ReportHang);
    int threadsAfterFirst = 0;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ::alarm(CycleLimitSeconds);
        void* library = ::dlopen(TSL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        const Exports tsl(library);
        ASSERT_TRUE(tsl.Complete());
        ASSERT_EQ(tsl.readList(LoopingSong, static_cast<int32_t>(sizeof LoopingSong), TSL_LOAD_BUFFERED, 1), TSL_OK);
        // Without a sound card or JACK server no audio output opens (9), but
        // only after the synthesizer and its SoundFont loaders have started.
        const int32_t opened = tsl.setDevice(c.device, nullptr);
        EXPECT_TRUE(opened == TSL_OK || opened == TSL_ERR_DEVICE) << opened;
        const int32_t played = tsl.play(TSL_PLAY_LOOP, 1, 0);
        EXPECT_EQ(played, opened == TSL_OK ? TSL_OK : TSL_ERR_NOTHING);
        if (played == TSL_OK) {
            // Long enough for the timer, the playback thread or the
            // performance's sequencer to run a while.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            StatusRecord status{};
            status.Size = sizeof status;
            tsl.getStatus(&status);
            EXPECT_EQ(status.State, TSL_STATE_PLAYING);
        }
        if (c.releaseFirst) {
            tsl.stop();
            tsl.release();
        }
        EXPECT_EQ(::dlclose(library), 0) << ::dlerror();
        ::alarm(0);
        // Threads that the libraries below start once (FluidSynth's OpenMP
        // workers) are reused by the next load; more of them with every
        // load would mean their code was unloaded from under them, or that
        // a timer or playback thread outlived its library.
        if (cycle == 0) {
            threadsAfterFirst = ThreadCount();
        } else {
            EXPECT_EQ(ThreadCount(), threadsAfterFirst);
        }
    }
}

const ReloadCase ReloadCases[] = {
    {"BuiltInSynthesizer", 0, true},
    {"BuiltInSynthesizerUnloadedWhilePlaying", 0, false},
    {"Mapper", TSL_DEVICE_MIDI_MAPPER, false},
    {"SynthesizerPort", TSL_DEVICE_DIRECTMUSIC_PORT, true},
    {"SynthesizerPortUnloadedWhilePlaying", TSL_DEVICE_DIRECTMUSIC_PORT, false},
    {"SynthesizerPerformance", TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, true},
    {"SynthesizerPerformanceUnloadedWhilePlaying", TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, false},
};

INSTANTIATE_TEST_SUITE_P(Devices, LibraryReload, ::testing::ValuesIn(ReloadCases),
                         [](const ::testing::TestParamInfo<ReloadCase>& c) { return std::string(c.param.name); });

}  // namespace
