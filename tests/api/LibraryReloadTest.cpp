// The shared library loaded, used and unloaded again and again, as hosts that
// load plug-ins on demand do: choosing the built-in synthesizer starts
// libinstpatch (for DLS files), whose GLib types outlive any unloading, so
// each later load must find it still there rather than register its types a
// second time and wait forever on GLib's lock; FluidSynth's worker threads
// must not lose their code. Each cycle plays a song on one output (the
// built-in synthesizer, the mapper, the synthesizer port or performance, a
// JACK MIDI port of another program), and either releases it or unloads the
// library while it plays: the timer, the playback thread and the audio output
// must be gone with the library, and a port must have heard the stop. This
// program links neither the library nor FluidSynth nor libjack, so that
// dlclose really can unload them.
#include "JackRecorderOutput.h"
#include "MidiOutTestSupport.h"
#include "TempDir.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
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
// before dlclose, or still playing when the library goes. `device` is unused
// for the port of our JACK MIDI recorder, whose id is known only once it runs.
struct ReloadCase {
    const char* name;
    int32_t device;
    bool releaseFirst;
    bool recorderPort = false;
};
void PrintTo(const ReloadCase& c, std::ostream* out)
{
    *out << c.name;
}

// A build without the tools (the fuzzers' own) has no port cases to run.
#ifndef TSL_PLAY_PROGRAM
#define TSL_PLAY_PROGRAM  ""
#define TSL_JACK_RECORDER ""
#endif
constexpr bool WithPortCases = sizeof(TSL_PLAY_PROGRAM) > 1;

// Our JACK MIDI recorder, another program, whose port is one of the system's
// outputs. Its id comes from tessaloop-play's list of outputs, so that this
// program never loads libjack itself.
class RecorderPort {
public:
    // Null when no JACK server answers.
    static std::unique_ptr<RecorderPort> Start()
    {
        auto port = std::unique_ptr<RecorderPort>(new RecorderPort);
        port->process_ = std::make_unique<TslTest::ChildProcess>(
            std::vector<std::string>{TSL_JACK_RECORDER, port->client_, port->events_.string()},
            (port->dir_.Path() / "recorder.log").string());
        TslTest::WaitUntil([&] { return std::filesystem::exists(port->events_) || !port->process_->Running(); });
        if (!std::filesystem::exists(port->events_)) {
            return nullptr;
        }
        return port;
    }

    // The port's id among the outputs, or nullopt when it is not listed. A
    // JACK server on a loaded machine now and then turns a client away, and
    // the list then has no JACK ports: it is asked again.
    std::optional<int32_t> DeviceId() const
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::filesystem::path listing = dir_.Path() / ("devices" + std::to_string(attempt) + ".txt");
            TslTest::ChildProcess lister({TSL_PLAY_PROGRAM, "--list-devices"}, listing.string());
            TslTest::WaitUntil([&] { return !lister.Running(); });
            if (lister.Terminate() != 0) {
                return std::nullopt;
            }
            std::ifstream in(listing);
            const std::regex line("(-?[0-9]+)\t(.*)");
            for (std::string text; std::getline(in, text);) {
                std::smatch parts;
                if (std::regex_match(text, parts, line) && parts[2].str() == "JACK: " + client_ + ":in") {
                    return std::stoi(parts[1].str());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return std::nullopt;
    }

    TslTest::RecorderOutput Received() const { return TslTest::ReadRecorderOutput(events_); }

private:
    // A name of its own for each recorder: JACK may refuse a client, or
    // serve it badly, that comes right after one of the same name went.
    RecorderPort()
        : client_("tsl-reload-" + std::to_string(::getpid()) + "-" + std::to_string(++made)),
          events_(dir_.Path() / "events.txt")
    {
    }

    static inline int made = 0;

    TslTest::TempDir dir_;
    std::string client_;
    std::filesystem::path events_;
    std::unique_ptr<TslTest::ChildProcess> process_;
};

bool IsNoteOn(const TslTest::ReceivedEvent& event)
{
    return event.bytes.size() == 3 && (event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] > 0;
}

bool IsAllNotesOff(const TslTest::ReceivedEvent& event, int channel)
{
    return event.bytes == std::vector<uint8_t>{static_cast<uint8_t>(0xB0 | channel), 123, 0};
}

// "" when `events` (what one cycle sent) hold a note of the song and, after
// the last note-on, all notes off on every channel; else what is missing.
std::string SilencedAfterPlaying(const std::vector<TslTest::ReceivedEvent>& events)
{
    const auto lastNoteOn = std::find_if(events.rbegin(), events.rend(), IsNoteOn);
    if (lastNoteOn == events.rend()) {
        return "no note was received";
    }
    for (int channel = 0; channel < 16; ++channel) {
        if (std::none_of(events.rbegin(), lastNoteOn,
                         [&](const auto& event) { return IsAllNotesOff(event, channel); })) {
            std::string heard;
            for (auto event = lastNoteOn.base() - 1; event != events.end(); ++event) {
                heard += "\n  " + std::to_string(event->frame) + ": " + TslTest::Hex(event->bytes);
            }
            return "no all-notes-off on channel " + std::to_string(channel + 1) +
                   " after the last note; from it on:" + heard;
        }
    }
    return "";
}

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
    int32_t device = c.device;
    const bool serverExpected = std::getenv("TSL_EXPECT_JACK") != nullptr;
    std::unique_ptr<RecorderPort> recorder;
    if (c.recorderPort) {
        if (!WithPortCases) {
            GTEST_SKIP() << "built without tessaloop-play";
        }
        recorder = RecorderPort::Start();
        if (recorder == nullptr) {
            if (serverExpected) {
                FAIL() << "no JACK server answers, though TSL_EXPECT_JACK is set";
            }
            GTEST_SKIP() << "no JACK server answers";
        }
        const std::optional<int32_t> id = recorder->DeviceId();
        ASSERT_TRUE(id.has_value()) << "the recorder's port is not among the outputs";
        device = *id;
    }
    std::signal(SIGALRM, &ReportHang);
    int threadsAfterFirst = 0;
    std::size_t heardBefore = 0;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ::alarm(CycleLimitSeconds);
        void* library = ::dlopen(TSL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        if (recorder != nullptr) {
            // Two libraries below us leave a little behind each time they are
            // unloaded (libjack about 100 bytes, OpenMP's runtime 8), which
            // LeakSanitizer reports at exit. Starting the synthesizer keeps
            // them loaded through FluidSynth; a MIDI port does not start it,
            // so this case keeps them loaded itself.
            for (const char* below : {"libjack.so.0", "libgomp.so.1"}) {
                ::dlopen(below, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
        }
        const Exports tsl(library);
        ASSERT_TRUE(tsl.Complete());
        ASSERT_EQ(tsl.readList(LoopingSong, static_cast<int32_t>(sizeof LoopingSong), TSL_LOAD_BUFFERED, 1), TSL_OK);
        // Without a sound card or JACK server no audio output opens (9), but
        // only after the synthesizer and its SoundFont loaders have started.
        // With a server every output opens, in every cycle: a process whose
        // JACK clients can no longer open (libjack's state left broken by an
        // earlier load) must not pass for a machine without sound.
        int32_t opened = tsl.setDevice(device, nullptr);
        if (recorder != nullptr || serverExpected) {
            // A JACK server on a loaded machine now and then turns a client
            // away ("Cannot notify add client"); a host tries again, and so
            // does this.
            for (int again = 0; again < 5 && opened == TSL_ERR_DEVICE; ++again) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                opened = tsl.setDevice(device, nullptr);
            }
            EXPECT_EQ(opened, TSL_OK);
        } else {
            EXPECT_TRUE(opened == TSL_OK || opened == TSL_ERR_DEVICE) << opened;
        }
        const int32_t played = tsl.play(TSL_PLAY_LOOP, 1, 0);
        EXPECT_EQ(played, opened == TSL_OK ? TSL_OK : TSL_ERR_NOTHING);
        if (played == TSL_OK) {
            // Long enough for the timer, the playback thread or the
            // performance's sequencer to run a while.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            if (recorder != nullptr) {
                // On a loaded machine the server may connect our port after
                // the first note went out; the next comes 500 ms later.
                EXPECT_TRUE(TslTest::WaitUntil(
                    [&] {
                        const std::vector<TslTest::ReceivedEvent> heard = recorder->Received().events;
                        return std::any_of(heard.begin() + static_cast<std::ptrdiff_t>(heardBefore), heard.end(),
                                           IsNoteOn);
                    },
                    std::chrono::seconds(10)))
                    << "no note was received while playing";
            }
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
        if (recorder != nullptr) {
            // The port drained before it closed; the recorder may not have
            // written the last of it yet.
            TslTest::RecorderOutput received;
            std::vector<TslTest::ReceivedEvent> heard;
            TslTest::WaitUntil(
                [&] {
                    received = recorder->Received();
                    heard.assign(received.events.begin() + static_cast<std::ptrdiff_t>(heardBefore),
                                 received.events.end());
                    return SilencedAfterPlaying(heard).empty();
                },
                std::chrono::seconds(5));
            EXPECT_EQ(SilencedAfterPlaying(heard), "")
                << received.xruns << " late cycles (xruns) so far; " << received.problems.size() << " other lines";
            heardBefore += heard.size();
        }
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
    {"JackMidiPort", 0, true, true},
    {"JackMidiPortUnloadedWhilePlaying", 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(Devices, LibraryReload, ::testing::ValuesIn(ReloadCases),
                         [](const ::testing::TestParamInfo<ReloadCase>& c) { return std::string(c.param.name); });

}  // namespace
