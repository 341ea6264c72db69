// Two outputs of libtessaloop open at once in one process, through the host
// interface alone, each playing a song of its own in a loop: the built-in
// synthesizer, heard through JACK by a capture client of the test's own, and
// the JACK MIDI port of another program (our recorder). Each peer gets its
// own song and nothing of the other's, the MIDI port to the frame; each
// output tells its own passes (one by callback, one polled); and closing the
// synthesizer while the port plays leaves the port's song on time. Run under
// tests/support/with-jack.sh, which provides a server.
#include "JackAudioCapture.h"
#include "JackRecorderOutput.h"
#include "JackServerClock.h"
#include "MidiOutTestSupport.h"
#include "PlayerMessages.h"
#include "SmfBuilder.h"
#include "SpoiltRuns.h"
#include "TempDir.h"

#include "tessaloop/tessaloop.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using TslTest::FramesBetween;
using TslTest::Hex;
using TslTest::Message;

// Both songs: 400 ticks a beat at 120 beats a minute (the default tempo), so
// a tick is 1.25 ms and a timer period of the players (5 ms) is 4 ticks.
// Every event lies on a period, so the moment the player means it for is its
// song time exactly.
constexpr int TimeBase = 400;
constexpr int64_t NsPerTick = 1'250'000;
constexpr int64_t TimerPeriodNs = 5'000'000;

// Song A, for the synthesizer: a wood block stroke (short, and silent well
// before the next) on the rhythm channel at the start of each 500 ms pass.
constexpr int StrokeChannel = 9;
constexpr int WoodBlock = 76;
constexpr uint32_t StrokeTicks = 40;
constexpr uint32_t PassATicks = 400;

TslTest::Bytes SongA()
{
    TslTest::Track track;
    track.NoteOn(0, StrokeChannel, WoodBlock, 127).NoteOff(StrokeTicks, StrokeChannel, WoodBlock);
    return TslTest::Smf({track.End(PassATicks - StrokeTicks)}, TimeBase);
}

// Song B, for the MIDI port: four notes of its own on channel 3 (status
// nibble 2), unevenly spaced, each held 50 ms, in a pass of 400 ms.
constexpr int MelodyChannel = 2;
constexpr uint32_t PassBTicks = 320;
constexpr uint32_t HeldTicks = 40;
struct Note {
    uint32_t tick;
    uint8_t key;
};
constexpr Note MelodyNotes[] = {{0, 72}, {60, 74}, {160, 79}, {260, 84}};

TslTest::Bytes SongB()
{
    TslTest::Track track;
    uint32_t at = 0;
    for (const Note& note : MelodyNotes) {
        track.NoteOn(note.tick - at, MelodyChannel, note.key, 100).NoteOff(HeldTicks, MelodyChannel, note.key);
        at = note.tick + HeldTicks;
    }
    return TslTest::Smf({track.End(PassBTicks - at)}, TimeBase);
}

// Song B's messages in playing order, looping: the `index`th, and its song
// time since the first note.
struct Timed {
    int64_t ns;
    Message bytes;
};

Timed MelodyMessage(size_t index)
{
    constexpr size_t PerPass = 2 * std::size(MelodyNotes);
    const Note& note = MelodyNotes[(index % PerPass) / 2];
    const bool on = index % 2 == 0;
    const int64_t tick = int64_t{PassBTicks} * static_cast<int64_t>(index / PerPass) + note.tick + (on ? 0 : HeldTicks);
    return {tick * NsPerTick,
            {static_cast<uint8_t>((on ? 0x90 : 0x80) | MelodyChannel), note.key, static_cast<uint8_t>(on ? 100 : 0)}};
}

constexpr uint32_t PlayFlags = TSL_PLAY_FLAG_LOOP | TSL_PLAY_FLAG_WIDE_BEND_RANGE;

// How the strokes are told in the synthesizer's audio: FluidSynth starts
// voices on a grid of 64 frames; a stroke is a block above Loud after 200 ms
// below Quiet.
constexpr uint32_t GridFrames = 64;
constexpr float Loud = 0.02F;
constexpr float Quiet = 0.005F;
constexpr int64_t QuietNs = 200'000'000;
// The first stroke sounds within this after tsl_output_play returned: the
// song's first note goes out in the player's first period (5 ms), and the
// synthesizer applies it a block later.
constexpr int64_t FirstStrokeNs = 50'000'000;

// Passes to hear: both outputs together, then the port alone after the
// synthesizer is closed.
constexpr int32_t PassesA = 4;
constexpr int32_t PassesB = 5;
constexpr int32_t PassesBAlone = 3;

int64_t NsToFrames(int64_t ns, uint32_t rate)
{
    return ns * rate / 1'000'000'000;
}

// Whether a gap `excess` longer than the song's (in frames times 10^9, so
// that nothing rounds) is whole timer periods longer, to within `tolerance`:
// the player's timer thread was held up past deadlines it then dropped, and
// what followed kept the time the player gave it.
bool WholeTimerPeriods(int64_t excess, int64_t tolerance, uint32_t rate)
{
    for (int64_t missed = 1; missed <= 20; ++missed) {
        if (std::abs(excess - missed * TimerPeriodNs * rate) < tolerance) {
            return true;
        }
    }
    return false;
}

struct OutputCloser {
    void operator()(tsl_output* output) const { tsl_output_close(output); }
};
struct SongFreer {
    void operator()(tsl_song* song) const { tsl_song_free(song); }
};
using OutputHandle = std::unique_ptr<tsl_output, OutputCloser>;
using SongHandle = std::unique_ptr<tsl_song, SongFreer>;

SongHandle Load(const TslTest::Bytes& bytes)
{
    tsl_song* song = nullptr;
    return SongHandle(tsl_song_load_memory(bytes.data(), bytes.size(), &song) == TSL_RESULT_OK ? song : nullptr);
}

tsl_status StatusOf(tsl_output* output)
{
    tsl_status status{};
    status.size = sizeof status;
    static_cast<void>(tsl_output_get_status(output, &status));
    return status;
}

// The id the host's list gives the port named `name` (kind MIDI port); 0
// when the list has none.
int32_t ListedPort(const std::string& name)
{
    tsl_output_list* list = nullptr;
    if (tsl_output_list_create(&list) != TSL_RESULT_OK) {
        return 0;
    }
    int32_t id = 0;
    for (size_t i = 0; i < tsl_output_list_count(list); ++i) {
        tsl_output_info info{};
        if (tsl_output_list_get(list, i, &info) == TSL_RESULT_OK && info.kind == TSL_OUTPUT_MIDI_PORT &&
            name == info.name) {
            id = info.id;
        }
    }
    tsl_output_list_free(list);
    return id;
}

// The audio output ports of JACK clients named `prefix`... ("tessaloop",
// "tessaloop-01"), by their full names.
std::vector<std::string> AudioOutputsOf(const std::string& prefix)
{
    std::vector<std::string> names;
    const Tessaloop::Core::Platform::JackClientHandle client =
        Tessaloop::Core::Platform::OpenJackClient("tsl-two-outputs-lister");
    if (!client) {
        return names;
    }
    if (const char** ports =
            jack_get_ports(client.get(), ("^" + prefix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (size_t i = 0; ports[i] != nullptr; ++i) {
            names.emplace_back(ports[i]);
        }
        jack_free(static_cast<void*>(ports));
    }
    return names;
}

// The events an output's callback was given, from its event thread.
struct CallbackEvents {
    static void Take(const tsl_event* event, void* self)
    {
        auto& events = *static_cast<CallbackEvents*>(self);
        const std::lock_guard lock(events.mutex);
        events.taken.push_back(*event);
    }
    std::vector<tsl_event> Taken()
    {
        const std::lock_guard lock(mutex);
        return taken;
    }

    std::mutex mutex;
    std::vector<tsl_event> taken;
};

// "" when `events` are exactly the passes 1 to `passes`, one event each, in
// order; else what they are instead.
std::string CheckPasses(const std::vector<tsl_event>& events, int32_t passes)
{
    if (events.size() != static_cast<size_t>(passes)) {
        return std::to_string(events.size()) + " events for " + std::to_string(passes) + " passes";
    }
    for (size_t i = 0; i < events.size(); ++i) {
        const tsl_event& event = events[i];
        if (event.type != TSL_EVENT_PASS_ENDED || event.pass_count != static_cast<int32_t>(i) + 1 ||
            event.sequence != static_cast<int64_t>(i) + 1) {
            return "event " + std::to_string(i) + " is type " + std::to_string(event.type) + ", pass " +
                   std::to_string(event.pass_count) + ", sequence " + std::to_string(event.sequence);
        }
    }
    return "";
}

class TwoOutputs : public ::testing::Test {
protected:
    // One run of the whole story: "" when both peers received what they
    // should, else what went wrong; `spoilt` when the machine rather than
    // the library may be to blame (a late cycle of the server, a timer
    // period held up, a connection the server did not make in time).
    std::string RunOnce(int attempt, bool& spoilt)
    {
        spoilt = false;
        const uint32_t rate = clock_.Rate();

        // The other program, with its MIDI input port.
        const std::string client = "tsl-two-outputs-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const auto eventsFile = dir_.Path() / (client + ".events");
        TslTest::ChildProcess recorder({TSL_JACK_RECORDER, client, eventsFile.string()},
                                       (dir_.Path() / (client + ".log")).string());
        TslTest::WaitUntil([&] { return std::filesystem::exists(eventsFile) || !recorder.Running(); });
        if (!std::filesystem::exists(eventsFile)) {
            return "the recorder did not start";
        }
        const int32_t portId = ListedPort("JACK: " + client + ":in");
        if (portId <= 0) {
            return "the recorder's port is not listed as a MIDI port";
        }

        const SongHandle songA = Load(SongA());
        const SongHandle songB = Load(SongB());
        if (!songA || !songB) {
            return "the songs do not load";
        }

        // The synthesizer through JACK, and the port; the synthesizer's
        // audio ports are those that came with it.
        tsl_output_options options;
        tsl_output_options_init(&options);
        options.audio_driver = "jack";
        if (std::filesystem::exists(SmallSoundFont)) {
            options.soundfont = SmallSoundFont;  // quick to load
        }
        const std::vector<std::string> audioBefore = AudioOutputsOf(SynthClient);
        tsl_output* opened = nullptr;
        if (tsl_output_open(TSL_OUTPUT_ID_SYNTHESIZER, &options, &opened) != TSL_RESULT_OK) {
            return "the synthesizer does not open through JACK";
        }
        OutputHandle synth(opened);
        if (tsl_output_open(portId, nullptr, &opened) != TSL_RESULT_OK) {
            spoilt = true;
            return "the recorder's port does not open";
        }
        OutputHandle port(opened);
        std::vector<std::string> synthPorts;
        for (const std::string& name : AudioOutputsOf(SynthClient)) {
            if (std::find(audioBefore.begin(), audioBefore.end(), name) == audioBefore.end()) {
                synthPorts.push_back(name);
            }
        }
        TslTest::JackAudioCapture ear(("tsl-two-outputs-ear-" + std::to_string(attempt)).c_str(),
                                      size_t{RecordSeconds} * rate);
        if (synthPorts.size() != 2 || !ear.Connect(synthPorts[0], 0) || !ear.Connect(synthPorts[1], 1)) {
            return "the synthesizer's two audio ports cannot be heard (" + std::to_string(synthPorts.size()) +
                   " new ports)";
        }

        // The synthesizer tells its events to a callback, the port keeps
        // them to be polled.
        CallbackEvents synthEvents;
        if (tsl_output_set_event_callback(synth.get(), &CallbackEvents::Take, &synthEvents) != TSL_RESULT_OK) {
            return "the synthesizer takes no callback";
        }
        tsl_event polled{};
        if (tsl_output_poll_event(synth.get(), &polled) != TSL_RESULT_WRONG_MODE) {
            return "the synthesizer's events could be polled beside its callback";
        }
        std::vector<tsl_event> portEvents;
        const auto poll = [&] {
            tsl_event event{};
            tsl_result result = TSL_RESULT_OK;
            while ((result = tsl_output_poll_event(port.get(), &event)) == TSL_RESULT_OK) {
                portEvents.push_back(event);
            }
            return result == TSL_RESULT_NOTHING;
        };

        ear.StartRecording();
        const TslTest::JackClockReading beforeA = clock_.Read();
        if (tsl_output_play(synth.get(), songA.get(), PlayFlags, 0) != TSL_RESULT_OK) {
            return "song A does not play on the synthesizer";
        }
        const TslTest::JackClockReading afterA = clock_.Read();
        if (tsl_output_play(port.get(), songB.get(), PlayFlags, 0) != TSL_RESULT_OK) {
            return "song B does not play on the port";
        }
        std::string fault;
        bool pollsRight = true;
        const bool bothCameRound = TslTest::WaitUntil([&] {
            pollsRight = poll() && pollsRight;
            return StatusOf(synth.get()).pass_count >= PassesA && StatusOf(port.get()).pass_count >= PassesB;
        });
        if (!bothCameRound) {
            fault = "the songs did not come round " + std::to_string(PassesA) + " and " + std::to_string(PassesB) +
                    " times";
        }

        // The synthesizer stops and is closed once its callback has had
        // every pass; the port plays on.
        const int64_t synthStopNs = TslTest::MonotonicNanoseconds();
        static_cast<void>(tsl_output_stop(synth.get(), 0));
        const int32_t passesA = StatusOf(synth.get()).pass_count;
        TslTest::WaitUntil([&] { return synthEvents.Taken().size() >= static_cast<size_t>(passesA); });
        synth.reset();
        const TslTest::JackClockReading synthClosed = clock_.Read();
        const int32_t passesBAtClose = StatusOf(port.get()).pass_count;
        if (fault.empty() && !TslTest::WaitUntil([&] {
                pollsRight = poll() && pollsRight;
                return StatusOf(port.get()).pass_count >= passesBAtClose + PassesBAlone;
            })) {
            fault = "song B did not come round after the synthesizer was closed";
        }
        static_cast<void>(tsl_output_stop(port.get(), 0));
        const int32_t passesB = StatusOf(port.get()).pass_count;
        pollsRight = poll() && pollsRight;
        port.reset();  // everything sent has gone out once it is closed

        recorder.Terminate();
        const TslTest::RecorderOutput received = TslTest::ReadRecorderOutput(eventsFile);
        const TslTest::CapturedAudio audio = ear.Recorded();
        // A cycle of the server that came late may have lost or moved
        // messages and audio, and moved the server's clock under the
        // outputs' lines.
        spoilt = received.xruns > 0 || ear.Xruns() > 0;
        if (!fault.empty()) {
            return fault;
        }
        if (!pollsRight) {
            return "polling the port's events failed";
        }

        // Each output told its own passes, and only those.
        if (const std::string wrong = CheckPasses(synthEvents.Taken(), passesA); !wrong.empty()) {
            return "the synthesizer's callback: " + wrong;
        }
        if (const std::string wrong = CheckPasses(portEvents, passesB); !wrong.empty()) {
            return "the port's polled events: " + wrong;
        }

        if (std::string wrong = CheckMelody(received, passesB, synthClosed, spoilt); !wrong.empty()) {
            return "the recorder: " + wrong;
        }
        const int64_t synthPlayedNs = synthStopNs - afterA.ns;
        return CheckStrokes(audio, beforeA, afterA, synthPlayedNs, spoilt);
    }

    // What the recorder received: the start-up, song B's notes with the
    // song's spacing to the frame (from the first note, through the
    // synthesizer's close, to the stop) and nothing of song A, and the stop.
    std::string CheckMelody(const TslTest::RecorderOutput& received, int32_t passes,
                            const TslTest::JackClockReading& synthClosed, bool& spoilt) const
    {
        const std::vector<TslTest::ReceivedEvent>& got = received.events;
        if (!received.problems.empty()) {
            return "a line it could not read: " + received.problems.front();
        }
        const std::vector<Message> startUp = TslTest::StartUpWithWideBend();
        const std::vector<Message> stop = TslTest::StopMessages();
        if (got.size() < startUp.size() + stop.size()) {
            return "only " + std::to_string(got.size()) + " messages arrived";
        }
        for (size_t i = 0; i < startUp.size(); ++i) {
            if (got[i].bytes != startUp[i]) {
                return "start-up message " + std::to_string(i) + " is " + Hex(got[i].bytes) + ", not " +
                       Hex(startUp[i]);
            }
        }
        const size_t notesEnd = got.size() - stop.size();
        for (size_t i = 0; i < stop.size(); ++i) {
            if (got[notesEnd + i].bytes != stop[i]) {
                return "stop message " + std::to_string(i) + " is " + Hex(got[notesEnd + i].bytes) + ", not " +
                       Hex(stop[i]);
            }
        }
        const uint32_t rate = clock_.Rate();
        const size_t notes = notesEnd - startUp.size();
        std::string fault;
        std::string gaps;
        bool onlyDroppedPeriods = true;
        size_t afterClose = 0;
        for (size_t n = 0; n < notes; ++n) {
            const TslTest::ReceivedEvent& event = got[startUp.size() + n];
            const Timed expected = MelodyMessage(n);
            if (event.bytes != expected.bytes) {
                return "note message " + std::to_string(n) + " is " + Hex(event.bytes) + ", not " + Hex(expected.bytes);
            }
            afterClose += FramesBetween(synthClosed.frame, event.frame) > 0 ? 1 : 0;
            if (n == 0) {
                continue;
            }
            // The gap to the message before, against the song's, in
            // nanosecond-frames so that nothing rounds: less than a frame
            // off is the song's spacing to the frame.
            const Timed before = MelodyMessage(n - 1);
            const int64_t gap = FramesBetween(got[startUp.size() + n - 1].frame, event.frame);
            const int64_t error = gap * 1'000'000'000 - (expected.ns - before.ns) * rate;
            if (std::abs(error) < 1'000'000'000) {
                continue;
            }
            gaps += " " + std::to_string(n) + ":" + std::to_string(gap - NsToFrames(expected.ns - before.ns, rate));
            if (fault.empty()) {
                fault = "note message " + std::to_string(n) + " arrived " + std::to_string(gap) +
                        " frames after the one before, not " +
                        std::to_string(NsToFrames(expected.ns - before.ns, rate));
            }
            onlyDroppedPeriods = onlyDroppedPeriods && WholeTimerPeriods(error, 1'000'000'000, rate);
        }
        std::printf("song B: %zu note messages, %zu after the synthesizer closed; frames off the song's spacing:%s\n",
                    notes, afterClose, gaps.empty() ? " none" : gaps.c_str());
        if (!fault.empty()) {
            // Dropped timer periods excuse a run only when every other gap
            // is right: messages moved anywhere else in their cycles would
            // not come whole periods late.
            spoilt = spoilt || onlyDroppedPeriods;
            return fault;
        }
        // Every pass the port told began with its first note, and the pass
        // under way when it stopped too.
        size_t passStarts = 0;
        for (size_t n = 0; n < notes; n += 2 * std::size(MelodyNotes)) {
            ++passStarts;
        }
        if (passStarts != static_cast<size_t>(passes) + 1) {
            return std::to_string(passStarts) + " passes began for " + std::to_string(passes) + " passes told";
        }
        if (afterClose < PassesBAlone * 2 * std::size(MelodyNotes) - 1) {
            return "only " + std::to_string(afterClose) + " note messages after the synthesizer closed";
        }
        return "";
    }

    // What the synthesizer's audio shows: song A's strokes, the first within
    // FirstStrokeNs after tsl_output_play returned (and not before the
    // player's 50 ms wait after its reset), then one each pass, 500 ms apart
    // but for FluidSynth's grid. Song B sounding there as well would leave
    // no 200 ms of quiet before a stroke, and strokes would go missing.
    std::string CheckStrokes(const TslTest::CapturedAudio& audio, const TslTest::JackClockReading& beforeA,
                             const TslTest::JackClockReading& afterA, int64_t playedNs, bool& spoilt) const
    {
        const uint32_t rate = clock_.Rate();
        const float peak = audio.levels.empty() ? 0.0F : *std::max_element(audio.levels.begin(), audio.levels.end());
        if (peak <= Loud) {
            return "the synthesizer was silent (peak " + std::to_string(peak) + ")";
        }
        const std::vector<uint32_t> onsets =
            TslTest::StrokeOnsets(audio, GridFrames, Loud, Quiet, NsToFrames(QuietNs, rate));
        std::string gaps;
        for (size_t i = 1; i < onsets.size(); ++i) {
            gaps += " " + std::to_string(FramesBetween(onsets[i - 1], onsets[i]));
        }
        std::printf(
            "song A: %zu strokes heard, the first %lld frames after tsl_output_play returned; gaps:%s\n", onsets.size(),
            onsets.empty() ? 0LL : static_cast<long long>(FramesBetween(afterA.frame, onsets[0])), gaps.c_str());
        if (onsets.empty()) {
            return "no stroke was heard";
        }
        // The reading before the call may lag JACK's clock by how late its
        // cycle woke; the grid may put the onset up to a block early.
        const int64_t sincePlayCalled = FramesBetween(beforeA.frame, onsets[0]);
        if (sincePlayCalled < NsToFrames(50'000'000, rate) - GridFrames) {
            return "the first stroke came " + std::to_string(sincePlayCalled) +
                   " frames after tsl_output_play was called, before the wait after the reset";
        }
        const int64_t sincePlayed = FramesBetween(afterA.frame, onsets[0]);
        if (sincePlayed > NsToFrames(FirstStrokeNs, rate)) {
            spoilt = spoilt || sincePlayed < NsToFrames(FirstStrokeNs + 20 * TimerPeriodNs, rate);
            return "the first stroke came " + std::to_string(sincePlayed) + " frames after tsl_output_play returned";
        }
        // One stroke a pass while it played (the last may have been cut by
        // the stop).
        const auto passesPlayed = static_cast<size_t>(playedNs / (PassATicks * NsPerTick));
        if (onsets.size() < passesPlayed || onsets.size() > passesPlayed + 1) {
            return std::to_string(onsets.size()) + " strokes heard in " + std::to_string(playedNs / 1'000'000) +
                   " ms of song A";
        }
        // 500 ms apart, to within the grid and a frame or two of rounding.
        const int64_t pass = PassATicks * NsPerTick * rate;  // frames times 10^9
        constexpr int64_t Near = (GridFrames + 3) * 1'000'000'000;
        std::string fault;
        bool onlyDroppedPeriods = true;
        for (size_t i = 1; i < onsets.size(); ++i) {
            const int64_t gap = FramesBetween(onsets[i - 1], onsets[i]);
            const int64_t excess = gap * 1'000'000'000 - pass;
            if (std::abs(excess) < Near) {
                continue;
            }
            onlyDroppedPeriods = onlyDroppedPeriods && WholeTimerPeriods(excess, Near, rate);
            if (fault.empty()) {
                fault = "stroke " + std::to_string(i) + " came " + std::to_string(gap) +
                        " frames after the one before, not " + std::to_string(pass / 1'000'000'000);
            }
        }
        spoilt = spoilt || (!fault.empty() && onlyDroppedPeriods);
        return fault;
    }

    static constexpr const char* SmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    // The synthesizer's JACK client ("tessaloop", or with a number added).
    static constexpr const char* SynthClient = "tessaloop";
    static constexpr int RecordSeconds = 20;

    TslTest::TempDir dir_;
    TslTest::JackServerClock clock_{"tsl-two-outputs-clock"};
};

TEST_F(TwoOutputs, SynthesizerAndPortPlayTheirOwnSongsAtOnce)
{
    TSL_NEED_JACK_SERVER();
    ASSERT_TRUE(clock_.ServerRuns());
    TslTest::RepeatSpoiltRuns(10, [this](int attempt, bool& spoilt) { return RunOnce(attempt, spoilt); });
}

}  // namespace
