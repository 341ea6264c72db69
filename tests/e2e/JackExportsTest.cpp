// Through the exports alone, a host lists the JACK port of another program,
// plays a song with a loop marker onto it, pauses, resumes and stops; the
// other program (our JACK MIDI recorder) reports the bytes it received.
#include "JackRecorderOutput.h"
#include "MidiOutTestSupport.h"
#include "TempDir.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/midiout/jack/JackClient.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using Message = std::vector<uint8_t>;

using TslTest::Hex;

// Ticks at 480 a beat, 120 beats a minute: 96 ticks = 100 ms. A note at 0,
// the loop marker at 96, then two notes until the end at 192.
std::vector<uint8_t> LoopSong()
{
    const std::vector<uint8_t> events = {0x00, 0x90, 60, 100, 0x60, 0x80, 60,   0,   0x00, 0xB0, 111, 0,    //
                                         0x00, 0x90, 62, 100, 0x18, 0x80, 62,   0,   0x18, 0x90, 64,  100,  //
                                         0x30, 0x80, 64, 0,   0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> song(22 + events.size());
    const uint8_t header[22] = {'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
                                1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(events.size())};
    std::copy(std::begin(header), std::end(header), song.begin());
    std::copy(events.begin(), events.end(), song.begin() + 22);
    return song;
}

const Message GmSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

std::vector<Message> StartUp()
{
    std::vector<Message> messages{GmSystemOn};
    for (uint8_t channel = 0; channel < 16; ++channel) {
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), 101, 0});
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), 100, 0});
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), 6, 12});
    }
    for (uint8_t channel = 0; channel < 16; ++channel) {
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), 7, 100});
    }
    return messages;
}

std::vector<Message> AllChannels(uint8_t controller, uint8_t value)
{
    std::vector<Message> messages;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), controller, value});
    }
    return messages;
}

// The notes in playing order: the first note on, then the records from the
// loop tick (the first note's off is there too) to the end, again and again.
Message ExpectedNote(size_t index)
{
    static const std::vector<Message> intro = {{0x90, 60, 100}};
    static const std::vector<Message> loop = {
        {0x80, 60, 0}, {0x90, 62, 100}, {0x80, 62, 0}, {0x90, 64, 100}, {0x80, 64, 0}};
    return index < intro.size() ? intro[index] : loop[(index - intro.size()) % loop.size()];
}

bool IsNote(const Message& m)
{
    return !m.empty() && ((m[0] & 0xF0) == 0x80 || (m[0] & 0xF0) == 0x90);
}

StatusRecord Status()
{
    StatusRecord status{};
    status.Size = sizeof status;
    TSLGetStatus(&status);
    return status;
}

class JackExports : public ::testing::Test {
protected:
    void TearDown() override { DestroyController(); }

    // One run of the whole story: "" when the recorder received exactly what
    // it should, else what went wrong. `spoilt` tells whether the run met
    // trouble of the machine rather than of the library: a late cycle of the
    // server (it may lose events on the way), or a connection to the
    // recorder's port that the server did not make in time.
    std::string RunOnce(int attempt, bool& spoilt)
    {
        spoilt = false;
        const std::string client = "tsl-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const auto events = dir.Path() / (client + ".events");
        TslTest::ChildProcess recorder({TSL_JACK_RECORDER, client, events.string()},
                                       (dir.Path() / (client + ".log")).string());
        TslTest::WaitUntil([&] { return std::filesystem::exists(events) || !recorder.Running(); });
        if (!std::filesystem::exists(events)) {
            return "the recorder did not start";
        }

        // The host's side: the exports, and the device list to find the port.
        std::shared_ptr<PlatformServices> platform = CreateSystemPlatform();
        int32_t device = -1;
        for (const auto& entry : platform->MidiOutDevices().Devices()) {
            if (entry.name == "JACK: " + client + ":in") {
                device = entry.id;
            }
        }
        if (device <= 0) {
            return "the recorder's port is not listed";
        }
        InstallController(std::make_unique<Tsl3Controller>(platform));
        const std::vector<uint8_t> song = LoopSong();
        if (TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1) != TSL_OK) {
            return "the song does not load";
        }
        if (TSLSetDevice(device, nullptr) != TSL_OK) {
            spoilt = true;
            return "the recorder's port did not open";
        }
        if (TSLPlay(TSL_PLAY_LOOP | TSL_PLAY_WIDE_BEND_RANGE, 1, 0) != TSL_OK) {
            return "TSLPlay failed";
        }
        // The timer thread takes a request at its next period, which a loaded
        // machine may delay beyond the 5 ms the call waits.
        std::string fault;
        if (!TslTest::WaitUntil([] { return Status().LoopCount >= 2; })) {
            fault = "the loop did not come round twice";
        }
        TSLPause();
        if (fault.empty() && !TslTest::WaitUntil([] { return Status().State == TSL_STATE_PAUSED; })) {
            fault = "the pause did not take";
        }
        usleep(100000);
        TSLPause();
        if (fault.empty() && !TslTest::WaitUntil([] { return Status().State == TSL_STATE_PLAYING; })) {
            fault = "the resume did not take";
        }
        const int32_t loops = Status().LoopCount;
        if (fault.empty() && !TslTest::WaitUntil([&] { return Status().LoopCount >= loops + 1; })) {
            fault = "the loop did not come round after the resume";
        }
        TSLStop();
        TSLFree();  // closes our port: everything sent has gone out
        DestroyController();
        recorder.Terminate();

        const TslTest::RecorderOutput received = TslTest::ReadRecorderOutput(events);
        spoilt = received.xruns > 0;
        if (!fault.empty()) {
            return fault;
        }
        std::vector<Message> messages;
        for (const auto& event : received.events) {
            messages.push_back(event.bytes);
        }
        return Check(messages);
    }

    // Start-up messages, notes in order with the loop repeating, the pause's
    // silence and the resume's volumes in between, and the stop at the end.
    // Empty when all is right, else what is wrong.
    static std::string Check(const std::vector<Message>& got)
    {
        const std::vector<Message> startUp = StartUp();
        std::vector<Message> stop = AllChannels(123, 0);
        stop.push_back(GmSystemOn);
        if (got.size() < startUp.size() + stop.size() + 16) {
            return "only " + std::to_string(got.size()) + " messages arrived";
        }
        for (size_t i = 0; i < startUp.size(); ++i) {
            if (got[i] != startUp[i]) {
                return "start-up message " + std::to_string(i) + " is " + Hex(got[i]) + ", not " + Hex(startUp[i]);
            }
        }
        for (size_t i = 0; i < stop.size(); ++i) {
            if (got[got.size() - stop.size() + i] != stop[i]) {
                return "stop message " + std::to_string(i) + " is " + Hex(got[got.size() - stop.size() + i]);
            }
        }
        const std::vector<Message> pause = AllChannels(7, 0);
        const std::vector<Message> resume = AllChannels(7, 100);
        size_t notes = 0;
        int pauses = 0;
        int resumes = 0;
        for (size_t i = startUp.size(); i < got.size() - stop.size();) {
            if (IsNote(got[i])) {
                if (got[i] != ExpectedNote(notes)) {
                    return "note " + std::to_string(notes) + " is " + Hex(got[i]) + ", not " + Hex(ExpectedNote(notes));
                }
                ++notes;
                ++i;
                continue;
            }
            const auto at = got.begin() + static_cast<long>(i);
            const bool fits = got.size() - stop.size() - i >= 16;
            if (fits && std::equal(pause.begin(), pause.end(), at)) {
                ++pauses;
            } else if (fits && std::equal(resume.begin(), resume.end(), at)) {
                ++resumes;
            } else {
                return "unexpected " + Hex(got[i]) + " after note " + std::to_string(notes);
            }
            i += 16;
        }
        if (pauses != 1 || resumes != 1) {
            return std::to_string(pauses) + " pauses and " + std::to_string(resumes) + " resumes";
        }
        // The intro, then at least three passes of the loop.
        if (notes < 1u + 3u * 5u) {
            return "only " + std::to_string(notes) + " notes";
        }
        return "";
    }

    TslTest::TempDir dir;
};

TEST_F(JackExports, PlayLoopPauseResumeStopOnAnotherProgramsPort)
{
    if (!Platform::OpenJackClient("tsl-probe")) {
        if (std::getenv("TSL_REQUIRE_JACK") != nullptr) {
            FAIL() << "no JACK server answers";
        }
        GTEST_SKIP() << "no JACK server answers (run under tests/support/with-jack.sh)";
    }
    // A run spoilt by the machine (it happens on a loaded machine without
    // real-time scheduling) is repeated; any other fault fails.
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool spoilt = false;
        const std::string fault = RunOnce(attempt, spoilt);
        if (fault.empty()) {
            return;
        }
        if (!spoilt) {
            FAIL() << fault;
        }
        std::printf("run spoilt by the JACK server (%s): running again\n", fault.c_str());
    }
    FAIL() << "every run was spoilt by the JACK server";
}

}  // namespace
