// Through the exports alone, a host lists the JACK port of another program,
// plays a song with a loop marker onto it, pauses, resumes and stops; the
// other program (our JACK MIDI recorder) reports the bytes it received.
#include "JackRecorderOutput.h"
#include "JackServerClock.h"
#include "MidiOutTestSupport.h"
#include "PlayerMessages.h"
#include "SpoiltRuns.h"
#include "TempDir.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/midiout/jack/JackClient.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using TslTest::Message;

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

using TslTest::AllChannels;
using TslTest::GmSystemOn;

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

// A recorder of our own: its output and the program.
struct Recorder {
    std::string client;
    std::filesystem::path events;
    std::unique_ptr<TslTest::ChildProcess> process;
};

class JackExports : public ::testing::Test {
protected:
    void TearDown() override { DestroyController(); }

    // Starts a recorder, and the host's side: the exports on the system's
    // platform with `song` in slot 1 and the recorder's port chosen. "" when
    // all went well, else what did not; `spoilt` when that was the server's
    // doing (a connection it did not make in time).
    std::string SetUpHost(int attempt, const std::vector<uint8_t>& song, Recorder& recorder, bool& spoilt)
    {
        spoilt = false;
        recorder.client = "tsl-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        recorder.events = dir.Path() / (recorder.client + ".events");
        recorder.process = std::make_unique<TslTest::ChildProcess>(
            std::vector<std::string>{TSL_JACK_RECORDER, recorder.client, recorder.events.string()},
            (dir.Path() / (recorder.client + ".log")).string());
        TslTest::WaitUntil([&] { return std::filesystem::exists(recorder.events) || !recorder.process->Running(); });
        if (!std::filesystem::exists(recorder.events)) {
            return "the recorder did not start";
        }

        // The host's side: the exports, and the device list to find the port.
        std::shared_ptr<PlatformServices> platform = CreateSystemPlatform();
        int32_t device = -1;
        for (const auto& entry : platform->MidiOutDevices().Devices()) {
            if (entry.name == "JACK: " + recorder.client + ":in") {
                device = entry.id;
            }
        }
        if (device <= 0) {
            return "the recorder's port is not listed";
        }
        InstallController(std::make_unique<Tsl3Controller>(platform));
        if (TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1) != TSL_OK) {
            return "the song does not load";
        }
        if (TSLSetDevice(device, nullptr) != TSL_OK) {
            spoilt = true;
            return "the recorder's port did not open";
        }
        return "";
    }

    // Closes our port (everything sent has gone out by then) and the
    // recorder; what it received.
    static TslTest::RecorderOutput Finish(Recorder& recorder)
    {
        TSLFree();
        DestroyController();
        recorder.process->Terminate();
        return TslTest::ReadRecorderOutput(recorder.events);
    }

    // One run of the whole story: "" when the recorder received exactly what
    // it should, else what went wrong. `spoilt` tells whether the run met
    // trouble of the machine rather than of the library: a late cycle of the
    // server (it may lose events on the way), or a connection to the
    // recorder's port that the server did not make in time.
    std::string RunOnce(int attempt, bool& spoilt)
    {
        Recorder recorder;
        if (std::string fault = SetUpHost(attempt, LoopSong(), recorder, spoilt); !fault.empty()) {
            return fault;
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
        const TslTest::RecorderOutput received = Finish(recorder);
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
        const std::vector<Message> startUp = TslTest::StartUpWithWideBend();
        const std::vector<Message> stop = TslTest::StopMessages();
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
    TSL_NEED_JACK_SERVER();
    TslTest::RepeatSpoiltRuns(5, [this](int attempt, bool& spoilt) { return RunOnce(attempt, spoilt); });
}

// What the other program receives keeps the player's timing to the
// millisecond, whatever the server's period: the wait after GM System On, and
// the notes.
class JackExportsTiming : public JackExports {
protected:
    // Ticks at 400 a beat, 120 beats a minute: 400 ticks = 500 ms, and a 5 ms
    // timer period is 4 ticks. NoteCount notes 500 ms apart, each held
    // 250 ms.
    static std::vector<uint8_t> NotesSong()
    {
        std::vector<uint8_t> events;
        for (uint8_t note = 0; note < NoteCount; ++note) {
            // Delta times of 200 ticks: 0x81 0x48 as a variable-length number.
            const std::vector<uint8_t> pair = {0x90, static_cast<uint8_t>(60 + note), 100, 0x81, 0x48,
                                               0x80, static_cast<uint8_t>(60 + note), 0};
            if (note > 0) {
                events.insert(events.end(), {0x81, 0x48});
            } else {
                events.push_back(0x00);
            }
            events.insert(events.end(), pair.begin(), pair.end());
        }
        events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<uint8_t> song = {'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
                                     1,   0x01, 0x90, 'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(events.size())};
        song.insert(song.end(), events.begin(), events.end());
        return song;
    }

    // "" when the recorder's frames show the player's timing; else what they
    // show instead. `spoilt` when the machine rather than the library may be
    // to blame.
    std::string TimeOnce(int attempt, bool& spoilt)
    {
        Recorder recorder;
        if (std::string fault = SetUpHost(attempt, NotesSong(), recorder, spoilt); !fault.empty()) {
            return fault;
        }
        const auto playStart = std::chrono::steady_clock::now();
        const int32_t played = TSLPlay(TSL_PLAY_WIDE_BEND_RANGE, 1, 0);
        const auto playTook = std::chrono::steady_clock::now() - playStart;
        std::string fault;
        if (played != TSL_OK) {
            fault = "TSLPlay failed";
        } else if (!TslTest::WaitUntil([] { return Status().State == TSL_STATE_STOPPED; })) {
            fault = "the song did not come to its end";
        }
        const TslTest::RecorderOutput received = Finish(recorder);
        spoilt = received.xruns > 0;
        if (!fault.empty()) {
            return fault;
        }
        const uint32_t rate = clock_.Rate();
        const auto ms = [&](int64_t frames) { return std::to_string(clock_.Milliseconds(frames)) + " ms"; };

        // The wait after the reset: the player stamps GM System On and the
        // first bend-range message with the moments it sends them, at least
        // 50 ms apart and, TSLPlay sending both, no further apart than it
        // took; no more than 52 ms when the host's thread was not held up.
        const TslTest::ReceivedEvent* reset = nullptr;
        const TslTest::ReceivedEvent* bendRange = nullptr;
        std::vector<uint32_t> noteOns;
        for (const auto& event : received.events) {
            if (reset == nullptr && event.bytes == GmSystemOn) {
                reset = &event;
            } else if (reset != nullptr && bendRange == nullptr && event.bytes == Message{0xB0, 101, 0}) {
                bendRange = &event;
            } else if (event.bytes.size() == 3 && event.bytes[0] == 0x90) {
                noteOns.push_back(event.frame);
            }
        }
        if (reset == nullptr || bendRange == nullptr) {
            return "no GM System On followed by a bend-range message arrived";
        }
        const int64_t wait = TslTest::FramesBetween(reset->frame, bendRange->frame);
        // At least 50 ms, less the frame a rounding may cost.
        if (wait * 1000 < int64_t{50} * rate - 1000) {
            return "the wait after GM System On arrived as " + ms(wait) + ", less than 50 ms";
        }
        const int64_t playTookNs = std::chrono::duration_cast<std::chrono::nanoseconds>(playTook).count();
        if ((wait - 1) * 1'000'000'000 > playTookNs * rate) {
            return "the wait after GM System On arrived as " + ms(wait) + ", longer than TSLPlay took (" +
                   std::to_string(static_cast<double>(playTookNs) / 1e6) + " ms)";
        }
        if (wait * 1000 > int64_t{52} * rate) {
            // TSLPlay took longer than 52 ms: the host's thread was held up
            // somewhere between the two messages.
            spoilt = true;
            return "the wait after GM System On arrived as " + ms(wait) + ", more than 52 ms";
        }
        if (noteOns.size() != NoteCount) {
            return std::to_string(noteOns.size()) + " notes arrived, not " + std::to_string(NoteCount);
        }
        // Within 1 ms of `expectedMs`, in frames times 1000.
        const auto near = [&](int64_t frames, int64_t expectedMs) {
            return std::abs(frames * 1000 - expectedMs * rate) <= int64_t{rate};
        };
        for (std::size_t i = 1; i < noteOns.size(); ++i) {
            const int64_t gap = TslTest::FramesBetween(noteOns[i - 1], noteOns[i]);
            if (near(gap, 500)) {
                continue;
            }
            // Whole timer periods more: the player's timer thread was held up
            // past deadlines it then skipped, and the notes kept the time it
            // gave them.
            for (int64_t missed = 1; missed <= 20; ++missed) {
                spoilt = spoilt || near(gap, 500 + missed * 5);
            }
            return "note " + std::to_string(i) + " arrived " + ms(gap) + " after the one before, not 500 ms";
        }
        return "";
    }

    static constexpr uint8_t NoteCount = 4;
    TslTest::JackServerClock clock_;
};

TEST_F(JackExportsTiming, KeepTheWaitAfterTheResetAndTheNotesSpacing)
{
    TSL_NEED_JACK_SERVER();
    ASSERT_TRUE(clock_.ServerRuns());
    if (const char* period = std::getenv("WITH_JACK_PERIOD")) {
        ASSERT_EQ(std::to_string(clock_.Period()), period);
    }
    // Short runs, so more of them: a few seconds of a held-up machine spoil
    // one.
    TslTest::RepeatSpoiltRuns(10, [this](int attempt, bool& spoilt) { return TimeOnce(attempt, spoilt); });
}

}  // namespace
