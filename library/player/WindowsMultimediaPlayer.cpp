#include "WindowsMultimediaPlayer.h"

#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "smf/ISmfController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Tessaloop::Core::WindowsMultimedia {
namespace {

constexpr int32_t PeriodMs = 5;

}  // namespace

Player::Player(Platform::Clock& clock, MidiOutDeviceList& devices)
    : PlayerBase(midiOut_), time_(clock), midiOut_(devices)
{
    midiOut_.SetTimer(this);
    PublishStatus();
}

Player::~Player()
{
    Stop(0);
    midiOut_.Close();
}

int32_t Player::Open(int32_t deviceId, void* /*window*/)
{
    Stop(0);
    midiOut_.Close();
    return midiOut_.Open(deviceId);
}

void Player::Close()
{
    Stop(0);
    midiOut_.Close();
}

int32_t Player::Play(ISmfController* smf, int32_t options, int32_t startTick, int32_t fadeInMs, int32_t transpose)
{
    if (!midiOut_.opened) {
        return ResultCode::NothingToActOn;
    }
    Stop(0);
    if (midiOut_.Lost()) {
        // Nothing could be heard: the host learns it here, and setting the
        // device again reopens it (or reports that it cannot).
        return ResultCode::PlayStartFailed;
    }
    int32_t result = ResultCode::Ok;
    SmfDocument* const compiled = CompileToPlay(smf, result);
    if (compiled == nullptr) {
        return result;
    }
    SmfDocument& document = *compiled;
    smf_ = smf;
    Prepare(document);
    ApplyOptions(options, transpose);

    SendResetOnce();
    WaitAfterReset();
    resetSent_ = false;

    SetupBendRange();
    volume_.StartFadeIn(fadeInMs);
    volume_.InitVolumes(optNormalizeVolume_, document.analysis.maxVolume);
    if (startTick > 0) {
        SeekTo(startTick);
    } else {
        SkipToFirstNote();
    }
    PublishStatus();

    state_ = StatePlaying;
    if (StartTimer() != ResultCode::Ok) {
        state_ = StateStopped;
        smf_->ReleaseCompiled();
        return ResultCode::PlayStartFailed;
    }
    return ResultCode::Ok;
}

void Player::Stop(int32_t fadeOutMs)
{
    const int32_t state = state_;
    if (state == StateStopped) {
        return;
    }
    if (state != StatePaused && fadeOutMs > 0) {
        volume_.StartFadeOut(fadeOutMs);
        return;
    }
    // Stopping the timer waits for a period in progress, so nothing else
    // touches the device or the stream from here on.
    StopTimer();
    ForgetTimer();
    SendAllNotesOff();
    if (!resetSent_) {
        SendResetOnce();
    }
    state_ = StateStopped;
    smf_->ReleaseCompiled();
    PublishStatus();
}

void Player::Pause()
{
    if (state_ == StatePlaying) {
        pauseRequested_ = true;
        resumeRequested_ = false;
        time_.SleepMilliseconds(PeriodMs);
    }
}

void Player::Resume()
{
    if (state_ == StatePaused) {
        resumeRequested_ = true;
        time_.SleepMilliseconds(PeriodMs);
    }
}

void Player::GetStatus(PlayerStatus* status)
{
    const std::lock_guard guard(statusLock_);
    *status = status_;
    status->state = state_;
}

void Player::SetTempo(float factor)
{
    tempoFactor_ = TempoFactor::FromFloat(factor);
}

void Player::PublishStatus()
{
    PlayerStatus status;
    status.tempo = BeatsPerMinute(clock_.events.Tempo());
    status.tick = clock_.StatusTick();
    status.time = clock_.StatusTime();
    status.loopCount = loopCount_;
    const std::lock_guard guard(statusLock_);
    status_ = status;
}

void Player::OnDeltaTime(int32_t ticks)
{
    clock_.prevEventTime = clock_.events.Time();
    clock_.prevEventTick = clock_.events.Tick();
    clock_.events.Advance(ticks);
    CaptureLoopIndex();
}

void Player::OnTempo(int32_t microsecondsPerQuarter)
{
    clock_.events.SetTempo(microsecondsPerQuarter);
}

void Player::Prepare(SmfDocument& document)
{
    PlayerBase::Prepare(document);
    const SmfAnalysis& analysis = document.analysis;
    clock_.events.SetTimeBase(document.timeBase);
    clock_.loopTick = analysis.loopTick;
    clock_.firstNoteTick = analysis.firstNoteTick;
    clock_.lastNoteTick = analysis.lastNoteTick;
    clock_.totalTick = analysis.totalTick;
    clock_.loopTime = analysis.loopSongTime;
    clock_.firstNoteTime = analysis.firstNoteSongTime;
    clock_.lastNoteTime = analysis.lastNoteSongTime;
    clock_.totalTime = analysis.totalSongTime;
    clock_.loopTempo = analysis.loopTempo;
    clock_.prevEventTick = 0;
    clock_.prevEventTime = 0;
    loopIndex_ = -1;
    loopCount_ = 0;
    pauseRequested_ = false;
    resumeRequested_ = false;
    Rewind();
}

void Player::Rewind()
{
    PlayerBase::Rewind();
    endReached_ = false;
    clock_.events.Rewind();
    clock_.now = 0;
    stream_->position = 0;
}

void Player::AdjustClockAfterSeek(int32_t target)
{
    // The records up to the one before the target have been applied, so the
    // tempo in force is the one between the two event ticks around it.
    clock_.now = clock_.prevEventTime + int64_t{target - clock_.prevEventTick} * clock_.events.Tempo();
}

void Player::AdjustClockAfterSkip()
{
    clock_.now = clock_.events.Time();
}

SongTime Player::Overshoot() const
{
    const SongTime end = optToLastNote_ ? clock_.lastNoteTime : clock_.totalTime;
    return std::max<SongTime>(clock_.now - end, 0);
}

void Player::CarryOvershoot(SongTime overshoot)
{
    clock_.now += overshoot;
}

void Player::JumpClockToLoop()
{
    // The loop section plays at the tempo it was written in, whatever tempo
    // the song ended at.
    const SongTime overshoot = Overshoot();
    clock_.events.JumpTo(clock_.loopTick, clock_.loopTime, clock_.loopTempo);
    clock_.now = clock_.loopTime + overshoot;
}

int32_t Player::StartTimer()
{
    ForgetTimer();
    timer_ = time_.StartPeriodicTimer(PeriodMs, [this](int64_t deadlineNs) { OnTimer(deadlineNs); });
    if (!timer_) {
        return ResultCode::PlayStartFailed;
    }
    bool stopNow = false;
    {
        const std::lock_guard guard(timerLock_);
        runningTimer_ = timer_.get();
        stopNow = std::exchange(stopRequested_, false);
    }
    // The piece ended in a period that came before the timer was in hand.
    if (stopNow) {
        timer_->Stop();
    }
    return ResultCode::Ok;
}

void Player::StopTimer()
{
    if (timer_) {
        timer_->Stop();
    }
}

void Player::ForgetTimer()
{
    {
        const std::lock_guard guard(timerLock_);
        runningTimer_ = nullptr;
        stopRequested_ = false;
    }
    timer_.reset();
}

void Player::StopTimerFromPeriod()
{
    // Stop() from the timer's own period does not wait for the period, so
    // it may be called under the lock.
    const std::lock_guard guard(timerLock_);
    if (runningTimer_ != nullptr) {
        runningTimer_->Stop();
    } else {
        stopRequested_ = true;
    }
}

void Player::SendResetOnce()
{
    if (!resetSent_) {
        midiOut_.SendLongMessage(Midi::GmSystemOn.data(), Midi::GmSystemOn.size());
        resetStamp_ = GetMessageTime();
    }
    resetSent_ = true;
}

void Player::WaitAfterReset()
{
    const double elapsedMs = static_cast<double>(time_.NowNanoseconds() - resetStamp_) / 1e6;
    if (elapsedMs < 50.0) {
        time_.SleepMilliseconds(1 - static_cast<int32_t>(std::trunc(elapsedMs - 50.0)));
    }
}

void Player::SendAllNotesOff()
{
    for (int32_t channel = 0; channel < Midi::ChannelCount; ++channel) {
        midiOut_.SendShortMessage(Midi::ChannelStatus(Midi::ControlChange, channel), Midi::AllNotesOff, 0);
    }
}

void Player::FinishFromTimer()
{
    // The state goes last: once the host sees the player stopped, this
    // period no longer touches the timer or the stream.
    StopTimerFromPeriod();
    smf_->ReleaseCompiled();
    state_ = StateStopped;
}

int64_t Player::GetMessageTime()
{
    return inPeriod_ ? periodDeadlineNs_ : time_.NowNanoseconds();
}

void Player::OnTimer(int64_t deadlineNs)
{
    periodDeadlineNs_ = deadlineNs;
    inPeriod_ = true;
    const bool finished = RunPeriod();
    inPeriod_ = false;
    if (finished) {
        FinishFromTimer();
    }
}

bool Player::RunPeriod()
{
    if (resumeRequested_) {
        volume_.SendVolumes(false);
        state_ = StatePlaying;
        pauseRequested_ = false;
        resumeRequested_ = false;
    }
    if (state_ != StatePlaying) {
        return false;
    }
    if (midiOut_.Lost()) {
        // The output is gone: the song ends here, as at its end, with
        // nothing left to silence.
        PublishStatus();
        return true;
    }
    if (pauseRequested_) {
        volume_.SendVolumes(true);
        state_ = StatePaused;
        pauseRequested_ = false;
        PublishStatus();
        return false;
    }
    if (volume_.FadeStep()) {
        SendAllNotesOff();
        SendResetOnce();
        PublishStatus();
        return true;
    }
    if (optWideBendRange_ && pitchDirty_.exchange(false)) {
        RefreshBends();
    }
    while (true) {
        if (!clock_.EventDue()) {
            clock_.now += clock_.events.PeriodTime(PeriodMs, tempoFactor_);
            PublishStatus();
            return false;
        }
        DispatchNext(playingExecutors_);
        if (HandleEnd() == AfterRecord::Finish) {
            PublishStatus();
            return true;
        }
    }
}

}  // namespace Tessaloop::Core::WindowsMultimedia
