// A song from any bytes, played through every kind of player on virtual
// time: the MIDI-out player over a recording MIDI-out list, and the
// synthesizer-port player and the synthesizer-performance player over a
// recording synthesizer. The first bytes of the input choose the play options
// and a script of host calls (tempo, pitch, master volume, pause, resume,
// stops with and without a fade, plays again) at chosen period counts; the
// rest is the song.
//
// What must hold, whatever the song and the script:
// - a period's work (and a host call's) is bounded by what the song can
//   produce: its compiled records, as many times over as passes of its loop
//   fit in the time the step covers, plus the messages a player sends of its
//   own (resets, bend ranges, volumes, all notes off);
// - once the host stops a player, or a fade-out ends, no note it started
//   still sounds;
// - the status stays in range: a state of the three, a tempo a song can have,
//   a position and a loop count that are not negative, one pass at most
//   without the loop option, no timer or playback thread left once stopped;
// - Play of a loaded song on an open player succeeds;
// - the synthesizer objects are all released, and the performance reports
//   its state alone.
#include "RecordingDirectMusic.h"
#include "RecordingMidiOut.h"
#include "base/MidiNumbers.h"
#include "base/PlayOptions.h"
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"
#include "device/DirectMusicContext.h"
#include "platform/time/VirtualClock.h"
#include "player/DirectMusicPerformancePlayer.h"
#include "player/DirectMusicPortPlayer.h"
#include "player/WindowsMultimediaPlayer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace Tessaloop::Core;
namespace Midi = Tessaloop::Core::Midi;

// Aborts, naming the check that failed, so that a finding reads at once.
void Check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}

constexpr size_t HeaderSize = 64;
constexpr size_t MaxSongSize = 64 * 1024;
constexpr int32_t PeriodMs = 5;
// Periods each player is driven for at most, script and run-out together.
constexpr int32_t MaxPeriods = 600;
constexpr int32_t MaxPeriodsPerStep = 100;
constexpr int32_t MaxSteps = 24;
// Messages one compiled record may send.
constexpr int64_t MessagesPerRecord = 2;
// What a player sends of its own in one step at most: a reset, the bend
// range and the volumes of a start (16 x 4), a resume's or a fade's volumes,
// refreshed bends, all notes off and a reset at a stop.
constexpr int64_t OwnMessages = 256;
// The fastest tempo factor the host can set, in thousandths.
constexpr int64_t FastestFactor = 8000;
// Song time a step of the synthesizer-port player may cover: its look-ahead
// (60 ms) and more than one cycle, at the fastest factor, in milliseconds.
constexpr int64_t PortWindowMs = 100;
// Beyond this many messages per step, a looped song is played without the
// loop option instead (see Budget).
constexpr int64_t LoopedWorkLimit = 10'000;
// Once a player has sent this many messages, its script ends early (with the
// stop), so that an input stays fast.
constexpr int64_t MaxMessagesPerPlayer = 20'000;

// The status values a player may report.
constexpr int32_t SlowestBeatsPerMinute = 3;           // tempo 2^24 - 1 microseconds
constexpr int32_t FastestBeatsPerMinute = 60'000'000;  // tempo 1 microsecond

enum class Action : uint8_t { Tempo, Pitch, Volume, Pause, Resume, Stop, FadeOut, Replay, Count };

struct Step {
    int32_t periods = 0;  // periods to run before the action
    Action action = Action::Tempo;
    int32_t value = 0;
};

struct Script {
    int32_t options = 0;
    int32_t startTick = 0;
    int32_t fadeInMs = 0;
    int32_t transpose = 0;
    float tempo = 1.0F;
    std::vector<Step> steps;
};

Script ReadScript(FuzzedDataProvider& header, const SmfAnalysis& analysis)
{
    Script script;
    script.options = header.ConsumeIntegral<uint8_t>() & 0x3F;
    // Mostly a tick within the song, sometimes anything at all.
    const int32_t tick = header.ConsumeIntegral<int32_t>();
    if (header.ConsumeBool()) {
        script.startTick = tick;
    } else {
        const int64_t span = int64_t{std::max(analysis.totalTick, 0)} + 2;
        script.startTick = static_cast<int32_t>(static_cast<int64_t>(static_cast<uint32_t>(tick)) % span);
    }
    script.fadeInMs = header.ConsumeIntegralInRange<int32_t>(0, 500);
    script.transpose = header.ConsumeIntegralInRange<int32_t>(-24, 24);
    script.tempo = static_cast<float>(header.ConsumeIntegralInRange<int32_t>(100, 8000)) / 1000.0F;
    const int32_t steps = header.ConsumeIntegralInRange<int32_t>(0, MaxSteps);
    for (int32_t i = 0; i < steps && header.remaining_bytes() > 0; ++i) {
        Step step;
        step.periods = header.ConsumeIntegralInRange<int32_t>(0, MaxPeriodsPerStep);
        step.action = static_cast<Action>(header.ConsumeIntegralInRange<uint8_t>(0, uint8_t(Action::Count) - 1));
        switch (step.action) {
        case Action::Tempo: step.value = header.ConsumeIntegralInRange<int32_t>(100, 8000); break;
        case Action::Pitch: step.value = header.ConsumeIntegralInRange<int32_t>(-8192, 8191); break;
        case Action::Volume: step.value = header.ConsumeIntegralInRange<int32_t>(-127, 0); break;
        case Action::FadeOut: step.value = header.ConsumeIntegralInRange<int32_t>(1, 1000); break;
        case Action::Replay: step.value = header.ConsumeIntegral<uint8_t>() & 0x3F; break;
        default: break;
        }
        script.steps.push_back(step);
    }
    return script;
}

// The notes sounding on the messages' receiver, as far as the messages show.
class SoundingNotes {
public:
    void Apply(const uint8_t* bytes, size_t length)
    {
        if (length == 0) {
            return;
        }
        if (Matches(bytes, length, Midi::GmSystemOn) || Matches(bytes, length, Midi::GsReset)) {
            for (auto& channel : notes_) {
                channel.reset();
            }
            return;
        }
        const uint8_t status = bytes[0];
        if (status < Midi::FirstStatus || status >= Midi::SystemExclusive || length < 3) {
            return;
        }
        auto& channel = notes_[static_cast<size_t>(Midi::ChannelOf(status))];
        const uint8_t kind = Midi::KindOf(status);
        if (kind == Midi::NoteOn && bytes[2] > 0) {
            channel.set(bytes[1] & 0x7F);
        } else if (kind == Midi::NoteOn || kind == Midi::NoteOff) {
            channel.reset(bytes[1] & 0x7F);
        } else if (kind == Midi::ControlChange && (bytes[1] == Midi::AllNotesOff || bytes[1] == Midi::AllSoundOff)) {
            channel.reset();
        }
    }
    bool Silent() const
    {
        return std::all_of(notes_.begin(), notes_.end(), [](const std::bitset<128>& c) { return c.none(); });
    }

private:
    template <size_t N> static bool Matches(const uint8_t* bytes, size_t length, const std::array<uint8_t, N>& message)
    {
        return length == N && std::equal(message.begin(), message.end(), bytes);
    }

    std::array<std::bitset<128>, Midi::ChannelCount> notes_{};
};

// How many messages one step may send: every record of the song as many
// times as passes of its loop fit in the song time the step covers (two more
// for the passes it starts and ends in), and the player's own messages.
//
// A pass far shorter than a period (a loop of a few ticks at a tempo of a few
// microseconds) sends its records once per pass, all within the period: that
// is how the players keep time, and it makes one step of such a song send
// millions of messages. Those songs play without the loop option here, so
// that an input stays fast; a pass of no time at all still counts as looping
// (it must not repeat within one step).
struct Budget {
    int32_t options = 0;
    int64_t perStep = 0;
};

Budget MakeBudget(const SmfDocument& document, int32_t records, int32_t options, int64_t windowMs)
{
    const SmfAnalysis& analysis = document.analysis;
    Budget budget{options, 0};
    int64_t passes = 1;
    if ((options & PlayOption::PlayLoop) != 0) {
        const SongTime end =
            (options & PlayOption::PlayToLastNote) != 0 ? analysis.lastNoteSongTime : analysis.totalSongTime;
        // A song without a marker loops from its first note only when asked
        // to skip to it; else from the start, as one with a marker at 0.
        SongTime restart = 0;
        if (analysis.loopKind == LoopKind::LoopFromMarker) {
            restart = analysis.loopSongTime;
        } else if (analysis.loopKind == LoopKind::LoopFromFirstNote && (options & PlayOption::PlayFromFirstNote) != 0) {
            restart = analysis.firstNoteSongTime;
        }
        const SongTime pass = end - restart;
        const SongTime window = windowMs * FastestFactor * std::max(document.timeBase, 1);
        passes = pass > 0 ? window / pass + 2 : 2;
        if (passes > LoopedWorkLimit / std::max<int64_t>(records, 1)) {
            budget.options &= ~PlayOption::PlayLoop;
            passes = 1;
        }
    }
    budget.perStep = (passes + 2) * records * MessagesPerRecord + OwnMessages;
    return budget;
}

void CheckStatus(const PlayerStatus& status, int32_t options)
{
    Check(status.state == StateStopped || status.state == StatePlaying || status.state == StatePaused);
    Check(status.tempo >= SlowestBeatsPerMinute && status.tempo <= FastestBeatsPerMinute);
    Check(status.tick >= 0 && status.time >= 0);
    Check(status.loopCount >= 0);
    if ((options & PlayOption::PlayLoop) == 0) {
        Check(status.loopCount <= 1);
    }
}

// A MIDI-out list whose ports count what they send and give up the moment a
// step sends more than its budget, so that a period that would not end
// shows at once instead of as a time-out.
class CountingPort final : public Platform::MidiOutPort {
public:
    CountingPort(std::unique_ptr<Platform::MidiOutPort> port, int64_t& sent, const int64_t& budget)
        : port_(std::move(port)), sent_(sent), budget_(budget)
    {
    }
    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        Count();
        port_->SendShortMessage(status, data1, data2);
    }
    void SendLongMessage(const uint8_t* bytes, int32_t length) override
    {
        Count();
        port_->SendLongMessage(bytes, length);
    }
    void ScheduleShortMessage(int64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2) override
    {
        Count();
        port_->ScheduleShortMessage(timeNs, status, data1, data2);
    }
    void ScheduleLongMessage(int64_t timeNs, const uint8_t* bytes, int32_t length) override
    {
        Count();
        port_->ScheduleLongMessage(timeNs, bytes, length);
    }

private:
    void Count() { Check(++sent_ <= budget_); }

    std::unique_ptr<Platform::MidiOutPort> port_;
    int64_t& sent_;
    const int64_t& budget_;
};

class CountingMidiOut final : public MidiOutDeviceList {
public:
    explicit CountingMidiOut(Platform::Clock& clock) : recording_(clock, 2) {}

    std::vector<MidiOutDeviceInfo> Devices() override { return recording_.Devices(); }
    std::unique_ptr<Platform::MidiOutPort> Open(int32_t id) override
    {
        std::unique_ptr<Platform::MidiOutPort> port = recording_.Open(id);
        if (!port) {
            return nullptr;
        }
        return std::make_unique<CountingPort>(std::move(port), sent_, budget_);
    }

    // A new step may send `budget` messages.
    void StartStep(int64_t budget)
    {
        sent_ = 0;
        budget_ = budget;
    }
    TslTest::Recording& Log() const { return recording_.Log(); }

private:
    TslTest::RecordingMidiOut recording_;
    int64_t sent_ = 0;
    int64_t budget_ = 0;
};

// What the script does to a player, and the checks between its steps. A
// player kind supplies the step's end: the messages sent since the last one,
// in the order they sound.
class Driver {
public:
    Driver(IPlayer& player, Platform::VirtualClock& clock, SmfController& smf, int32_t records, int64_t windowMs)
        : player_(player), clock_(clock), smf_(smf), records_(records), windowMs_(windowMs)
    {
    }
    virtual ~Driver() = default;
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void Run(const Script& script)
    {
        player_.SetTempo(script.tempo);
        Play(script.options, script.startTick, script.fadeInMs, script.transpose);
        int32_t periods = 0;
        for (const Step& step : script.steps) {
            if (sentTotal_ >= MaxMessagesPerPlayer) {
                break;
            }
            const int32_t run = std::min(step.periods, MaxPeriods - periods);
            periods += RunPeriods(run);
            Act(step, script);
        }
        // Run on until the song ends by itself, a fade-out ends, or the time
        // or the work is used up.
        while (periods < MaxPeriods && sentTotal_ < MaxMessagesPerPlayer && State() != StateStopped) {
            periods += RunPeriods(1);
        }
        BeginStep();
        hostStopped_ = State() != StateStopped;
        player_.Stop(0);
        EndStep();
    }

protected:
    // The messages sent since the last step ended, in the order they sound;
    // the recording emptied.
    virtual std::vector<std::vector<uint8_t>> TakeMessages() = 0;
    virtual void SetStepBudget(int64_t /*budget*/) {}

private:
    int32_t State()
    {
        PlayerStatus status;
        player_.GetStatus(&status);
        return status.state;
    }

    void Play(int32_t options, int32_t startTick, int32_t fadeInMs, int32_t transpose)
    {
        budget_ = MakeBudget(smf_.GetDocument(), records_, options, windowMs_);
        BeginStep();
        Check(player_.Play(&smf_, budget_.options, startTick, fadeInMs, transpose) == ResultCode::Ok);
        hostStopped_ = false;
        fadeRequested_ = false;
        lastLoopCount_ = 0;
        EndStep();
    }

    void Act(const Step& step, const Script& script)
    {
        if (step.action == Action::Replay) {
            Play(step.value, script.startTick, script.fadeInMs, script.transpose);
            return;
        }
        BeginStep();
        const int32_t before = State();
        switch (step.action) {
        case Action::Tempo: player_.SetTempo(static_cast<float>(step.value) / 1000.0F); break;
        case Action::Pitch: player_.SetPitch(step.value); break;
        case Action::Volume: player_.SetMasterVolume(step.value); break;
        case Action::Pause: player_.Pause(); break;
        case Action::Resume: player_.Resume(); break;
        case Action::Stop:
            player_.Stop(0);
            hostStopped_ = before != StateStopped;
            break;
        case Action::FadeOut:
            player_.Stop(step.value);
            fadeRequested_ = fadeRequested_ || before == StatePlaying;
            hostStopped_ = hostStopped_ || before == StatePaused;
            break;
        case Action::Replay:
        case Action::Count: break;
        }
        EndStep();
    }

    // Returns the number of periods run: fewer once the work is used up.
    int32_t RunPeriods(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i) {
            if (sentTotal_ >= MaxMessagesPerPlayer) {
                return i;
            }
            BeginStep();
            clock_.AdvanceMilliseconds(PeriodMs);
            EndStep();
        }
        return count;
    }

    void BeginStep() { SetStepBudget(budget_.perStep); }

    void EndStep()
    {
        const std::vector<std::vector<uint8_t>> messages = TakeMessages();
        Check(static_cast<int64_t>(messages.size()) <= budget_.perStep);
        sentTotal_ += static_cast<int64_t>(messages.size());
        bool allNotesOff = false;
        for (const std::vector<uint8_t>& message : messages) {
            notes_.Apply(message.data(), message.size());
            allNotesOff = allNotesOff || (message.size() == 3 && Midi::KindOf(message[0]) == Midi::ControlChange &&
                                          message[1] == Midi::AllNotesOff);
        }
        PlayerStatus status;
        player_.GetStatus(&status);
        CheckStatus(status, budget_.options);
        Check(status.loopCount >= lastLoopCount_);
        lastLoopCount_ = status.loopCount;
        if (status.state == StateStopped) {
            Check(clock_.ActiveTimerCount() == 0);
            // A fade-out that ran to its end ends every note; a song that
            // ended by itself (maybe while a fade-out ran) leaves what its
            // own notes left.
            if (hostStopped_ || (fadeRequested_ && allNotesOff)) {
                Check(notes_.Silent());
            }
            hostStopped_ = false;
            fadeRequested_ = false;
        }
    }

    IPlayer& player_;
    Platform::VirtualClock& clock_;
    SmfController& smf_;
    int32_t records_;
    int64_t windowMs_;
    Budget budget_;
    SoundingNotes notes_;
    int64_t sentTotal_ = 0;
    bool hostStopped_ = false;
    bool fadeRequested_ = false;
    int32_t lastLoopCount_ = 0;
};

class MidiOutDriver final : public Driver {
public:
    MidiOutDriver(IPlayer& player, Platform::VirtualClock& clock, CountingMidiOut& devices, SmfController& smf,
                  int32_t records)
        : Driver(player, clock, smf, records, PeriodMs), devices_(devices)
    {
    }

private:
    std::vector<std::vector<uint8_t>> TakeMessages() override
    {
        std::vector<std::vector<uint8_t>> messages = devices_.Log().Bytes();
        devices_.Log().Clear();
        return messages;
    }
    void SetStepBudget(int64_t budget) override { devices_.StartStep(budget); }

    CountingMidiOut& devices_;
};

// The synthesizer-port player reports the song where its look-ahead window
// ends, measured from the stamp of the last record sent (and never before the
// song's start, even when a song played again starts after the last one's
// queued messages, beyond the window).
class PortDriver final : public Driver {
public:
    PortDriver(IPlayer& player, Platform::VirtualClock& clock, TslTest::RecordingDirectMusic& port, SmfController& smf,
               int32_t records)
        : Driver(player, clock, smf, records, PortWindowMs), port_(port)
    {
    }

private:
    // The port plays its messages at their stamps, not in the order sent.
    std::vector<std::vector<uint8_t>> TakeMessages() override
    {
        std::vector<TslTest::PlayedMessage> played = port_.PlayedMessages();
        port_.ClearPlayedMessages();
        port_.ClearCalls();
        std::stable_sort(
            played.begin(), played.end(),
            [](const TslTest::PlayedMessage& a, const TslTest::PlayedMessage& b) { return a.time < b.time; });
        std::vector<std::vector<uint8_t>> messages;
        messages.reserve(played.size());
        for (TslTest::PlayedMessage& message : played) {
            messages.push_back(std::move(message.bytes));
        }
        return messages;
    }

    TslTest::RecordingDirectMusic& port_;
};

void PlayOnMidiOut(SmfController& smf, int32_t records, const Script& script)
{
    Platform::VirtualClock clock;
    CountingMidiOut devices(clock);
    devices.StartStep(OwnMessages);
    {
        WindowsMultimedia::Player player(clock, devices);
        Check(player.Open(1, nullptr) == ResultCode::Ok);
        MidiOutDriver driver(player, clock, devices, smf, records);
        driver.Run(script);
        devices.StartStep(OwnMessages);
    }
    Check(clock.ActiveTimerCount() == 0);
    Check(devices.Log().OpenPortCount() == 0);
}

void PlayOnSynthesizerPort(SmfController& smf, int32_t records, const Script& script)
{
    Platform::VirtualClock clock;
    auto port = std::make_shared<TslTest::RecordingDirectMusic>();
    port->SetClock([&clock] { return clock.NowNanoseconds() / 100; });
    DirectMusicContext::UseSystem(port);
    clock.AdvanceMilliseconds(1000);
    {
        DirectMusicPort::Player player(clock);
        Check(player.Open(-1100, nullptr) == ResultCode::Ok);
        port->ClearPlayedMessages();
        PortDriver driver(player, clock, *port, smf, records);
        driver.Run(script);
    }
    DirectMusicContext::DestroyInstance();
    DirectMusicContext::UseSystem(nullptr);
    Check(clock.ActiveTimerCount() == 0);
    Check(port->LiveObjects() == 0);
    Check(port->ComInitializations() == 0);
}

// The performance plays the file by itself: the script's calls go to it, and
// it reports its state alone.
void PlayOnPerformance(SmfController& smf, const std::vector<uint8_t>& image, const Script& script)
{
    auto system = std::make_shared<TslTest::RecordingDirectMusic>();
    DirectMusicContext::UseSystem(system);
    {
        DirectMusicPerformance::Player player;
        Check(player.Open(-1000, nullptr) == ResultCode::Ok);
        const auto checkStatus = [&player] {
            PlayerStatus status;
            player.GetStatus(&status);
            Check(status.state == StateStopped || status.state == StatePlaying || status.state == StatePaused);
            Check(status.tempo == 0 && status.tick == 0 && status.time == 0 && status.loopCount == 0);
        };
        player.SetTempo(script.tempo);
        Check(player.Play(&smf, script.options, script.startTick, script.fadeInMs, script.transpose) == ResultCode::Ok);
        checkStatus();
        for (const Step& step : script.steps) {
            switch (step.action) {
            case Action::Tempo: player.SetTempo(static_cast<float>(step.value) / 1000.0F); break;
            case Action::Pitch: player.SetPitch(step.value); break;
            case Action::Volume: player.SetMasterVolume(step.value); break;
            case Action::Pause: player.Pause(); break;
            case Action::Resume: player.Resume(); break;
            case Action::Stop: player.Stop(0); break;
            case Action::FadeOut: player.Stop(step.value); break;
            case Action::Replay:
                Check(player.Play(&smf, step.value, script.startTick, script.fadeInMs, script.transpose) ==
                      ResultCode::Ok);
                break;
            case Action::Count: break;
            }
            checkStatus();
        }
        player.Stop(0);
        checkStatus();
        // The performance was handed the song's own bytes, never a part past
        // them.
        for (const TslTest::RecordingDirectMusic::SegmentMemory& memory : system->SegmentMemories()) {
            Check(memory.size > 0 && memory.size <= static_cast<int64_t>(image.size()));
        }
    }
    DirectMusicContext::DestroyInstance();
    DirectMusicContext::UseSystem(nullptr);
    Check(system->LiveObjects() == 0);
    Check(system->ComInitializations() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > HeaderSize + MaxSongSize) {
        return 0;
    }
    const size_t headerSize = std::min(size, HeaderSize);
    FuzzedDataProvider header(data, headerSize);
    // An exact-size copy of the song, so that any read past it is caught.
    const std::vector<uint8_t> image(data + headerSize, data + size);

    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
    SmfController3Buffered smf;
    smf.SetAnalyzer(&analyzer);
    smf.SetCompiler(&compiler);
    if (smf.LoadMemory(image.data(), static_cast<int32_t>(image.size())) != ResultCode::Ok) {
        return 0;
    }
    Check(smf.Compile() == ResultCode::Ok);
    const int32_t records = smf.GetDocument().stream.position;
    smf.ReleaseCompiled();

    const Script script = ReadScript(header, smf.GetDocument().analysis);
    PlayOnMidiOut(smf, records, script);
    PlayOnSynthesizerPort(smf, records, script);
    PlayOnPerformance(smf, image, script);
    return 0;
}
