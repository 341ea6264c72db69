#include "WindowsMultimediaPlayer.h"

#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "base/TimeUnits.h"

#include <utility>

namespace Tessaloop::Core::WindowsMultimedia {
namespace {

// How long after GM System On a song's first messages wait.
constexpr int64_t ResetWaitMs = 50;

}  // namespace

Player::Player(Platform::Clock& clock, MidiOutDeviceList& devices)
    : PlayerBase(midiOut_, clock_, clock), midiOut_(devices)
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

void Player::SendStartReset()
{
    SendResetOnce();
    WaitAfterReset();
}

int32_t Player::StartPlayback()
{
    clock_.StartPlaying();
    PublishStatus();
    state_ = StatePlaying;
    ForgetTimer();
    timer_ = time_.StartPeriodicTimer(PeriodMs, [this](int64_t deadlineNs) { OnTimer(deadlineNs); });
    if (!timer_) {
        Finish();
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

void Player::HaltPlayback()
{
    StopTimer();
    ForgetTimer();
}

void Player::SendStopMessages()
{
    SendAllNotesOff();
    SendResetOnce();
    PublishStatus();
}

void Player::PublishStatus()
{
    PlayerStatus status;
    status.tempo = BeatsPerMinute(clock_.events.Tempo());
    status.tick = clock_.StatusTick();
    status.time = clock_.StatusTime();
    PlayerBase::PublishStatus(status);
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
    // Whole milliseconds, from one past the rest of the wait: 51 ms right
    // after the reset, 40 ms at 10.7 ms, 1 ms at 49.9 ms; nothing from 50 ms.
    const int64_t elapsedNs = time_.NowNanoseconds() - resetStamp_;
    if (elapsedNs < ResetWaitMs * NanosecondsPerMillisecond) {
        const int64_t restNs = ResetWaitMs * NanosecondsPerMillisecond - elapsedNs;
        time_.SleepMilliseconds(static_cast<int32_t>(1 + restNs / NanosecondsPerMillisecond));
    }
}

void Player::SendAllNotesOff()
{
    for (int32_t channel = 0; channel < Midi::ChannelCount; ++channel) {
        midiOut_.SendShortMessage(Midi::ChannelStatus(Midi::ControlChange, channel), Midi::AllNotesOff, 0);
    }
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
        StopTimerFromPeriod();
        Finish();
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
            clock_.AdvancePeriod(PeriodMs, tempoFactor_);
            PublishStatus();
            return false;
        }
        DispatchNext();
        if (HandleEnd() == AfterRecord::Finish) {
            PublishStatus();
            return true;
        }
    }
}

}  // namespace Tessaloop::Core::WindowsMultimedia
