#include "WindowsMultimediaPlayer.h"

#include "base/ResultCode.h"
#include "smf/ISmfController.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tessaloop::Core::WindowsMultimedia {
namespace {

constexpr int32_t PeriodMs = 5;
constexpr uint8_t GmSystemOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// Truncation toward zero into an int32, saturated.
int32_t Truncate(double value)
{
    if (!(value > static_cast<double>(std::numeric_limits<int32_t>::min()))) {
        return std::numeric_limits<int32_t>::min();
    }
    if (!(value < static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

}  // namespace

Player::Player(Platform::Clock& clock, MidiOutDeviceList& devices)
    : PlayerBase(midiOut_), time_(clock), midiOut_(devices)
{
    midiOut_.SetTimer(this);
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
    SmfDocument& document = smf->GetDocument();
    if (!document.loaded) {
        return ResultCode::NothingToActOn;
    }
    if (document.analysis.firstNoteTick == -1) {
        return ResultCode::Ok;
    }
    const int32_t compiled = smf->Compile();
    if (compiled != ResultCode::Ok) {
        return compiled;
    }
    // The compile may have analysed changed bytes again: take the summary now.
    if (document.analysis.firstNoteTick == -1) {
        smf->ReleaseCompiled();
        return ResultCode::Ok;
    }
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
    timer_.reset();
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
    tempoFactor_ = static_cast<double>(factor);
}

void Player::PublishStatus()
{
    PlayerStatus status;
    status.tempo = Truncate(60000000.0 / clock_.tempo + 0.001);
    status.tick = Truncate(clock_.position + 0.001);
    status.time = Truncate(clock_.timeMs + 0.001);
    status.loopCount = loopCount_;
    const std::lock_guard guard(statusLock_);
    status_ = status;
}

void Player::OnDeltaTime(int32_t ticks)
{
    clock_.prevEventTimeMs = clock_.eventTimeMs;
    clock_.prevEventTick = clock_.eventTick;
    clock_.eventTick += ticks;
    clock_.eventTimeMs += ticks * clock_.msPerTick;
    CaptureLoopIndex();
}

void Player::OnTempo(int32_t microsecondsPerQuarter)
{
    // A tempo of 0 would make a quarter note take no time at all; the
    // shortest tempo that can be played is one microsecond.
    clock_.SetTempo(std::max(microsecondsPerQuarter, 1));
}

void Player::Prepare(SmfDocument& document)
{
    PlayerBase::Prepare(document);
    const SmfAnalysis& analysis = document.analysis;
    clock_.timeBase = document.timeBase;
    clock_.loopTick = analysis.loopTick;
    clock_.firstNoteTick = analysis.firstNoteTick;
    clock_.lastNoteTick = analysis.lastNoteTick;
    clock_.totalTick = analysis.totalTick;
    clock_.loopTime = analysis.loopTime;
    clock_.firstNoteTime = analysis.firstNoteTime;
    clock_.lastNoteTime = analysis.lastNoteTime;
    clock_.totalTime = analysis.totalTime;
    clock_.prevEventTick = 0;
    clock_.prevEventTimeMs = 0.0;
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
    clock_.SetTempo(500000.0);
    clock_.eventTick = 0;
    clock_.eventTimeMs = 0.0;
    clock_.position = 0.0;
    clock_.timeMs = 0.0;
    stream_->position = 0;
}

void Player::AdjustClockAfterSeek(int32_t target)
{
    clock_.timeMs = clock_.prevEventTimeMs + (target - clock_.prevEventTick) * clock_.msPerTick;
    clock_.position = target;
}

void Player::AdjustClockAfterSkip()
{
    clock_.timeMs = clock_.eventTimeMs = clock_.firstNoteTime;
    clock_.position = clock_.firstNoteTick;
}

void Player::JumpClockToLoop()
{
    const int32_t endTick = optToLastNote_ ? clock_.lastNoteTick : clock_.totalTick;
    const double endTime = optToLastNote_ ? clock_.lastNoteTime : clock_.totalTime;
    clock_.eventTimeMs = clock_.loopTime;
    clock_.eventTick = clock_.loopTick;
    clock_.timeMs = clock_.timeMs - endTime + clock_.loopTime;
    clock_.position = clock_.position - endTick + clock_.loopTick;
}

int32_t Player::StartTimer()
{
    timer_.reset();
    timer_ = time_.StartPeriodicTimer(PeriodMs, [this](int64_t deadlineNs) { OnTimer(deadlineNs); });
    return timer_ ? ResultCode::Ok : ResultCode::PlayStartFailed;
}

void Player::StopTimer()
{
    if (timer_) {
        timer_->Stop();
    }
}

void Player::SendResetOnce()
{
    if (!resetSent_) {
        midiOut_.SendLongMessage(GmSystemOn, sizeof GmSystemOn);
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
    for (int32_t channel = 0; channel < 16; ++channel) {
        midiOut_.SendShortMessage(0xB0 + channel, 123, 0);
    }
}

void Player::FinishFromTimer()
{
    // The state goes last: once the host sees the player stopped, this
    // period no longer touches the timer or the stream.
    StopTimer();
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
        if (clock_.eventTick > clock_.position) {
            const double factor = tempoFactor_;
            clock_.timeMs += factor * PeriodMs;
            clock_.position += clock_.ticksPerPeriod * factor;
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
