// Through the exports alone, a host lists the JACK port of another program,
// plays a song with a loop marker onto it, pauses, resumes and stops; the
// other program (our JACK MIDI recorder) reports the bytes it received.
#include "MidiOutTestSupport.h"
#include "TempDir.h"
#include "api/ControllerInstance.h"
#include "api/Tsl3Controller.h"
#include "platform/PlatformServices.h"
#include "platform/midiout/jack/JackClient.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using Message = std::vector<uint8_t>;

// The recorder's events ("<frame> 90 3c 64" lines), and how many cycles it
// reported late (a late cycle may lose events).
struct Received {
    std::vector<Message> messages;
    uint64_t xruns = 0;
};

Received ReadEvents(const std::filesystem::path& file)
{
    std::ifstream in(file);
    Received received;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint64_t number = 0;
        if (line.rfind("xrun ", 0) == 0 && (fields.ignore(5) >> number)) {
            received.xruns += number;
        } else if (fields >> number) {
            Message message;
            unsigned int byte = 0;
            while (fields >> std::hex >> byte) {
                message.push_back(static_cast<uint8_t>(byte));
            }
            received.messages.push_back(message);
        }
    }
    return received;
}

std::string Hex(const Message& message)
{
    std::string text;
    for (const uint8_t byte : message) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ", byte);
        text += digits;
    }
    return text;
}

// Ticks at 480 a beat, 120 beats a minute: 96 ticks = 100 ms. A note at 0,
// the loop marker at 96, then two notes until the end at 192.
std::vector<uint8_t> LoopSong()
{
    const std::vector<uint8_t> events = {
        0x00, 0x90, 60,   100, 0x60, 0x80, 60,   0,    0x00, 0xB0, 111,  0,   //
        0x00, 0x90, 62,   100, 0x18, 0x80, 62,   0,    0x18, 0x90, 64,   100,  //
        0x30, 0x80, 64,   0,   0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> song(22 + events.size());
    const uint8_t header[22] = {'M', 'T', 'h', 'd', 0,   0,   0,   6,   0, 0, 0, 1,
                                0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(events.size())};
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
    static const std::vector<Message> loop = {{0x80, 60, 0}, {0x90, 62, 100}, {0x80, 62, 0}, {0x90, 64, 100},
                                              {0x80, 64, 0}};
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

    // One run of the whole story; false when the recorder saw a late cycle,
    // which may have lost events (then the run is repeated).
    bool RunOnce(int attempt)
    {
        const std::string client = "tsl-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const auto events = dir.Path() / (client + ".events");
        TslTest::ChildProcess recorder({TSL_JACK_RECORDER, client, events.string()},
                                       (dir.Path() / (client + ".log")).string());
        EXPECT_TRUE(TslTest::WaitUntil([&] { return std::filesystem::exists(events) || !recorder.Running(); }));
        if (!std::filesystem::exists(events)) {
            ADD_FAILURE() << "the recorder did not start";
            return true;
        }

        // The host's side: the exports, and the device list to find the port.
        std::shared_ptr<Platform::PlatformServices> platform = Platform::CreateSystemPlatform();
        int32_t device = -1;
        for (const auto& entry : platform->MidiOutDevices().Devices()) {
            if (entry.name == "JACK: " + client + ":in") {
                device = entry.id;
            }
        }
        EXPECT_GT(device, 0) << "the recorder's port is not listed";
        InstallController(std::make_unique<Tsl3Controller>(platform));
        const std::vector<uint8_t> song = LoopSong();
        EXPECT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
        EXPECT_EQ(TSLSetDevice(device, nullptr), TSL_OK);
        EXPECT_EQ(TSLPlay(TSL_PLAY_LOOP | TSL_PLAY_WIDE_BEND_RANGE, 1, 0), TSL_OK);
        EXPECT_TRUE(TslTest::WaitUntil([] { return Status().LoopCount >= 2; }));
        TSLPause();
        EXPECT_EQ(Status().State, TSL_STATE_PAUSED);
        usleep(100000);
        TSLPause();
        EXPECT_EQ(Status().State, TSL_STATE_PLAYING);
        const int32_t loops = Status().LoopCount;
        EXPECT_TRUE(TslTest::WaitUntil([&] { return Status().LoopCount >= loops + 1; }));
        TSLStop();
        TSLFree();  // closes our port: everything sent has gone out
        DestroyController();
        recorder.Terminate();

        const Received received = ReadEvents(events);
        if (received.xruns > 0) {
            return false;
        }
        Check(received.messages);
        return true;
    }

    // Start-up messages, notes in order with the loop repeating, the pause's
    // silence and the resume's volumes in between, and the stop at the end.
    static void Check(const std::vector<Message>& got)
    {
        const std::vector<Message> startUp = StartUp();
        ASSERT_GT(got.size(), startUp.size() + 17);
        for (size_t i = 0; i < startUp.size(); ++i) {
            ASSERT_EQ(Hex(got[i]), Hex(startUp[i])) << "start-up message " << i;
        }
        std::vector<Message> stop = AllChannels(123, 0);
        stop.push_back(GmSystemOn);
        for (size_t i = 0; i < stop.size(); ++i) {
            ASSERT_EQ(Hex(got[got.size() - stop.size() + i]), Hex(stop[i])) << "stop message " << i;
        }
        const std::vector<Message> pause = AllChannels(7, 0);
        const std::vector<Message> resume = AllChannels(7, 100);
        size_t notes = 0;
        int pauses = 0;
        int resumes = 0;
        for (size_t i = startUp.size(); i < got.size() - stop.size();) {
            if (IsNote(got[i])) {
                ASSERT_EQ(Hex(got[i]), Hex(ExpectedNote(notes))) << "note " << notes;
                ++notes;
                ++i;
                continue;
            }
            const bool isPause = std::equal(pause.begin(), pause.end(), got.begin() + static_cast<long>(i));
            const bool isResume = std::equal(resume.begin(), resume.end(), got.begin() + static_cast<long>(i));
            ASSERT_TRUE(isPause || isResume) << "unexpected " << Hex(got[i]);
            (isPause ? pauses : resumes) += 1;
            i += 16;
        }
        EXPECT_EQ(pauses, 1);
        EXPECT_EQ(resumes, 1);
        // The intro, then at least three passes of the loop.
        EXPECT_GE(notes, 1u + 3u * 5u);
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
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (RunOnce(attempt)) {
            return;
        }
        std::printf("the JACK server reported a late cycle: running again\n");
    }
    FAIL() << "every run saw a late JACK cycle";
}

}  // namespace
