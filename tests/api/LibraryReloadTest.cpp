// The shared library loaded, used and unloaded again and again, as hosts that
// load plug-ins on demand do: choosing the built-in synthesizer starts
// libinstpatch (for DLS files), whose GLib types outlive any unloading, so
// each later load must find it still there rather than register its types a
// second time and wait forever on GLib's lock; FluidSynth's worker threads
// must not lose their code. This program links neither the library nor
// FluidSynth, so that dlclose really can unload them.
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <dlfcn.h>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// A load, a device and a release take well under a second; a cycle still
// running after this long hangs, and the process ends with a message rather
// than waiting for the test runner's timeout.
constexpr unsigned CycleLimitSeconds = 30;
constexpr int Cycles = 3;

void ReportHang(int /*signal*/)
{
    static const char message[] = "a cycle of dlopen, TSLSetDevice, TSLFree and dlclose did not return\n";
    static_cast<void>(::write(STDERR_FILENO, message, sizeof message - 1));
    ::_exit(1);
}

int ThreadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

class LibraryReload : public ::testing::TestWithParam<int32_t> {};

TEST_P(LibraryReload, OpensTheSynthesizerAfterEveryReload)
{
    std::signal(SIGALRM, &ReportHang);
    int threadsAfterFirst = 0;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ::alarm(CycleLimitSeconds);
        void* library = ::dlopen(TSL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        const auto setDevice = reinterpret_cast<int32_t(TSLAPI*)(int32_t, void*)>(::dlsym(library, "TSLSetDevice"));
        const auto release = reinterpret_cast<void(TSLAPI*)()>(::dlsym(library, "TSLFree"));
        ASSERT_NE(setDevice, nullptr);
        ASSERT_NE(release, nullptr);
        // Without a sound card or JACK server no audio output opens (9), but
        // only after the synthesizer and its SoundFont loaders have started.
        const int32_t opened = setDevice(GetParam(), nullptr);
        EXPECT_TRUE(opened == TSL_OK || opened == TSL_ERR_DEVICE) << opened;
        release();
        EXPECT_EQ(::dlclose(library), 0) << ::dlerror();
        ::alarm(0);
        // Threads that the libraries below start once (FluidSynth's OpenMP
        // workers) are reused by the next load; more of them with every
        // load would mean their code was unloaded from under them.
        if (cycle == 0) {
            threadsAfterFirst = ThreadCount();
        } else {
            EXPECT_EQ(ThreadCount(), threadsAfterFirst);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, LibraryReload, ::testing::Values(int32_t{0}, int32_t{TSL_DEVICE_DIRECTMUSIC_PORT}),
                         [](const ::testing::TestParamInfo<int32_t>& device) {
                             return device.param == 0 ? std::string("BuiltInSynthesizer")
                                                      : std::string("SynthesizerPort");
                         });

}  // namespace
