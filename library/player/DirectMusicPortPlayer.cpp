#include "DirectMusicPortPlayer.h"

#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "base/TempoCursor.h"
#include "device/DirectMusicContext.h"
#include "smf/ISmfController.h"
#include "smf/SmfDocument.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace Tessaloop::Core::DirectMusicPort {

Player::Player(Platform::Clock& clock, DirectMusicContextSource contexts)
    : PlayerBase(device_, times_, clock), device_(times_, std::move(contexts))
{
    PlayerStatus status;
    status.tempo = BeatsPerMinute(DefaultTempo);
    PublishStatus(status);
}

Player::~Player()
{
    if (device_.opened) {
        Stop(0);
        time_.SleepMilliseconds(CloseDelayMs);
        device_.Close();
    }
    thread_.reset();
}

int32_t Player::Open(int32_t /*deviceId*/, void* window)
{
    Close();
    if (device_.opened) {
        device_.Close();
    }
    return device_.Open(window);
}

void Player::Close()
{
    if (!device_.opened) {
        return;
    }
    Stop(0);
    time_.SleepMilliseconds(CloseDelayMs);
    if (device_.opened) {
        device_.Close();
    }
}

void Player::DownloadInstruments(const SmfDocument& document)
{
    if (DirectMusicContext* context = device_.Context()) {
        const std::vector<uint32_t>& patches = document.instruments.patches;
        context->Port().DownloadInstruments(patches.data(), static_cast<int32_t>(patches.size()));
    }
}

void Player::SendStartReset()
{
    ReadNow();
    StartFromNow();
    times_.prevEventTime = times_.lastTime = times_.EventTime();
    if (!resetSent_) {
        SendGsReset();
        times_.SetEventTime(times_.EventTime() + ResetGap);
    }
}

int32_t Player::StartPlayback()
{
    if (ScheduleAhead()) {
        // The whole piece is queued and still sounds; nothing is left to do.
        smf_->ReleaseCompiled();
        return ResultCode::Ok;
    }
    state_ = StatePlaying;
    if (thread_) {
        thread_->Join();
        thread_.reset();
    }
    // A thread that cannot be made leaves only the first window to sound;
    // Stop works as usual.
    thread_ = time_.StartCyclingThread(CycleMs, [this] { return Cycle(); });
    return ResultCode::Ok;
}

void Player::HaltPlayback()
{
    if (thread_) {
        thread_->Join();
    }
}

void Player::SendStopMessages()
{
    ReadNow();
    StartFromNow();
    SendGsReset();
    resetSent_ = true;
    times_.prevEventTime = times_.lastTime = times_.EventTime();
}

void Player::ReadNow()
{
    ReferenceTime now = 0;
    if (DirectMusicContext* context = device_.Context()) {
        if (Platform::DirectMusic::ReferenceClock* latency = context->Port().LatencyClock()) {
            if (latency->GetTime(now)) {
                times_.now = now;
            }
        }
    }
}

void Player::StartFromNow()
{
    const ReferenceTime afterLast = times_.lastTime + ResetGap;
    times_.SetEventTime(afterLast > times_.now ? afterLast : times_.now, tempoFactor_.load());
}

void Player::TakeTempoFactor()
{
    // A new factor applies from the next record on: the stamps already given
    // stay, and the next ones count from the record being dispatched.
    const TempoFactor factor = tempoFactor_.load();
    if (factor.Thousandths() != times_.Factor().Thousandths()) {
        times_.SetEventTime(times_.EventTime(), factor);
    }
}

void Player::UpdateStatus()
{
    // The status describes the song where the look-ahead window ends: clock
    // time plus 60 ms, measured from the stamp of the last record sent. A song
    // played again starts after the messages still queued from the last one,
    // which can lie beyond the window: until the window gets there, the song
    // stands where its records start, not before.
    const TempoCursor& events = times_.events;
    const int64_t distance = std::max<int64_t>(times_.now + LookAhead - times_.prevEventTime, 0);
    // distance / 10 microseconds of real time, times the factor: song time
    // (microseconds x time base), rounded down.
    constexpr int64_t UnitsPerMicrosecond = HundredNanosecondsPerSecond / MicrosecondsPerSecond;
    const SongTime span =
        distance * times_.Factor().Thousandths() * events.TimeBase() / (UnitsPerMicrosecond * TempoFactor::One);
    const SongTime position = times_.prevSongTime + span;
    const int64_t tick = times_.prevEventTick + span / events.Tempo();

    PlayerStatus status;
    status.tempo = BeatsPerMinute(events.Tempo());
    status.tick = static_cast<int32_t>(
        std::clamp<int64_t>(tick, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    status.time = events.TruncatedMilliseconds(position);
    PublishStatus(status);
}

bool Player::ScheduleAhead()
{
    while (true) {
        if (times_.EventTime() > times_.now + LookAhead) {
            UpdateStatus();
            return false;
        }
        DispatchNext();
        if (HandleEnd() == AfterRecord::Finish) {
            return true;
        }
    }
}

bool Player::OutputLost() const
{
    DirectMusicContext* context = device_.Context();
    return context != nullptr && context->Port().OutputLost();
}

bool Player::Cycle()
{
    if (OutputLost()) {
        // The sound server is gone: the song ends here, as at its end, and
        // nothing more is queued for an engine no block will take it from.
        Finish();
        return false;
    }
    ReadNow();
    TakeTempoFactor();
    if (resumeRequested_) {
        const ReferenceTime paused = times_.now - times_.pauseTime;
        times_.ShiftEventTime(paused);
        times_.prevEventTime += paused;
        // The resume's messages go with the next record, or with this cycle
        // when that record is further off: in a long rest the next record
        // may be seconds away, and volumes, a fade's end or a stop stamped
        // that late would keep the song muted and its notes sounding.
        times_.lastTime = std::min(times_.lastTime, times_.EventTime());
        times_.immediate = true;
        volume_.SendVolumes(false);
        times_.immediate = false;
        state_ = StatePlaying;
        pauseRequested_ = false;
        resumeRequested_ = false;
    } else if (pauseRequested_) {
        if (state_ == StatePlaying) {
            times_.immediate = true;
            volume_.SendVolumes(true);
            times_.immediate = false;
            times_.pauseTime = times_.now;
            state_ = StatePaused;
        }
        times_.lastTime += CycleTime;
        return true;
    }

    times_.immediate = true;
    const bool faded = volume_.FadeStep();
    times_.immediate = false;
    if (faded) {
        // After everything already queued (the records sent last), and not
        // with the next record, which in a long rest may be seconds away.
        const ReferenceTime cycleTime = times_.lastTime;
        times_.lastTime = std::min(std::max(times_.lastTime, times_.prevEventTime), times_.EventTime());
        times_.immediate = true;
        SendToAllChannels(Midi::AllNotesOff, 0);
        times_.immediate = false;
        times_.lastTime = std::max(cycleTime, times_.lastTime);
        SendStopMessages();
        Finish();
        return false;
    }
    if (optWideBendRange_ && pitchDirty_.exchange(false)) {
        times_.immediate = true;
        RefreshBends();
        times_.immediate = false;
    }
    if (ScheduleAhead()) {
        Finish();
        return false;
    }
    times_.lastTime += CycleTime;
    return true;
}

void Player::SendGsReset()
{
    device_.SendLongMessage(Midi::GsReset.data(), static_cast<int32_t>(Midi::GsReset.size()));
}

void Player::SendToAllChannels(int32_t controller, int32_t value)
{
    for (int32_t channel = 0; channel < Midi::ChannelCount; ++channel) {
        device_.SendShortMessage(Midi::ChannelStatus(Midi::ControlChange, channel), controller, value);
    }
}

}  // namespace Tessaloop::Core::DirectMusicPort
