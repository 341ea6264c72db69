#include "DirectMusicPortPlayer.h"

#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "device/DirectMusicContext.h"
#include "smf/ISmfController.h"
#include "smf/SmfDocument.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace Tessaloop::Core::DirectMusicPort {

Player::Player(Platform::Clock& clock) : PlayerBase(device_), clock_(clock), device_(times_)
{
    status_.tempo = BeatsPerMinute(DefaultTempo);
}

Player::~Player()
{
    if (device_.opened) {
        Stop(0);
        clock_.SleepMilliseconds(CloseDelayMs);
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
    clock_.SleepMilliseconds(CloseDelayMs);
    if (device_.opened) {
        device_.Close();
    }
}

int32_t Player::Play(ISmfController* smf, int32_t options, int32_t startTick, int32_t fadeInMs, int32_t transpose)
{
    if (!device_.opened) {
        return ResultCode::NothingToActOn;
    }
    Stop(0);
    int32_t result = ResultCode::Ok;
    SmfDocument* const compiled = CompileToPlay(smf, result);
    if (compiled == nullptr) {
        return result;
    }
    SmfDocument& document = *compiled;
    smf_ = smf;
    Prepare(document);
    if (DirectMusicContext* context = DirectMusicContext::Instance()) {
        const std::vector<uint32_t>& patches = document.instruments.patches;
        context->Port().DownloadInstruments(patches.data(), static_cast<int32_t>(patches.size()));
    }
    ApplyOptions(options, transpose);

    ReadNow();
    StartFromNow();
    times_.prevEventTime = times_.lastTime = times_.EventTime();
    if (!resetSent_) {
        SendGsReset();
        times_.SetEventTime(times_.EventTime() + ResetGap);
    }
    resetSent_ = false;
    SetupBendRange();
    volume_.StartFadeIn(fadeInMs);
    volume_.InitVolumes(optNormalizeVolume_, document.analysis.maxVolume);
    if (startTick > 0) {
        SeekTo(startTick);
    } else {
        SkipToFirstNote();
    }
    if (ScheduleAhead()) {
        // The whole piece is queued and still sounds; nothing is left to do.
        smf_->ReleaseCompiled();
        return ResultCode::Ok;
    }
    state_ = StatePlaying;
    StartThread();
    return ResultCode::Ok;
}

void Player::Stop(int32_t fadeOutMs)
{
    const int32_t state = state_;
    if (!device_.opened || state == StateStopped) {
        return;
    }
    if (state != StatePaused && fadeOutMs > 0) {
        volume_.StartFadeOut(fadeOutMs);
        return;
    }
    JoinThread();
    // The reset ends every note: no all-notes-off is needed.
    FinishStop(true);
}

void Player::Pause()
{
    if (state_ == StatePlaying) {
        pauseRequested_ = true;
        resumeRequested_ = false;
        clock_.SleepMilliseconds(CycleMs);
    }
}

void Player::Resume()
{
    if (state_ == StatePaused) {
        resumeRequested_ = true;
        clock_.SleepMilliseconds(CycleMs);
    }
}

void Player::GetStatus(PlayerStatus* status)
{
    const std::lock_guard guard(statusLock_);
    *status = status_;
    status->state = state_;
    status->loopCount = loopCount_;
}

void Player::SetTempo(float factor)
{
    tempoFactor_ = TempoFactor::FromFloat(factor);
}

void Player::OnDeltaTime(int32_t ticks)
{
    times_.AdvanceTicks(ticks);
    CaptureLoopIndex();
}

void Player::OnTempo(int32_t microsecondsPerQuarter)
{
    times_.events.SetTempo(microsecondsPerQuarter);
}

void Player::Prepare(SmfDocument& document)
{
    PlayerBase::Prepare(document);
    const SmfAnalysis& analysis = document.analysis;
    times_.events.SetTimeBase(document.timeBase);
    times_.loopTick = analysis.loopTick;
    times_.firstNoteTick = analysis.firstNoteTick;
    times_.lastNoteTick = analysis.lastNoteTick;
    times_.loopTime = analysis.loopSongTime;
    times_.loopTempo = analysis.loopTempo;
    times_.seeking = false;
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
    times_.events.Rewind();
    times_.prevEventTick = 0;
    times_.prevSongTime = 0;
    stream_->position = 0;
}

void Player::JumpClockToLoop()
{
    // The loop section plays at the tempo it was written in, whatever tempo
    // the song ended at.
    times_.events.JumpTo(times_.loopTick, times_.loopTime, times_.loopTempo);
}

void Player::ReadNow()
{
    ReferenceTime now = 0;
    if (DirectMusicContext* context = DirectMusicContext::Instance()) {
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
    const SongTime span = distance * times_.Factor().Thousandths() * events.TimeBase() / 10'000;
    const SongTime position = times_.prevSongTime + span;
    const int64_t tick = times_.prevEventTick + span / events.Tempo();

    PlayerStatus status;
    status.tempo = BeatsPerMinute(events.Tempo());
    status.tick = static_cast<int32_t>(
        std::clamp<int64_t>(tick, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    status.time = events.TruncatedMilliseconds(position);
    const std::lock_guard guard(statusLock_);
    status_ = status;
}

bool Player::ScheduleAhead()
{
    while (true) {
        if (times_.EventTime() > times_.now + LookAhead) {
            UpdateStatus();
            return false;
        }
        DispatchNext(playingExecutors_);
        if (optToLastNote_ && EventTick() > times_.lastNoteTick) {
            // The pass ends at its last note: what follows it starts there.
            times_.TakeBackLastAdvance();
        }
        if (HandleEnd() == AfterRecord::Finish) {
            return true;
        }
    }
}

bool Player::Cycle()
{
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
        FinishStop(true);
        return false;
    }
    if (optWideBendRange_ && pitchDirty_.exchange(false)) {
        times_.immediate = true;
        RefreshBends();
        times_.immediate = false;
    }
    if (ScheduleAhead()) {
        FinishStop(false);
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

void Player::StartThread()
{
    if (thread_) {
        thread_->Join();
        thread_.reset();
    }
    // A thread that cannot be made leaves only the first window to sound;
    // Stop works as usual.
    thread_ = clock_.StartCyclingThread(CycleMs, [this] { return Cycle(); });
}

void Player::JoinThread()
{
    if (thread_) {
        thread_->Join();
    }
}

void Player::FinishStop(bool sendReset)
{
    if (smf_ != nullptr) {
        smf_->ReleaseCompiled();
    }
    if (sendReset) {
        ReadNow();
        StartFromNow();
        SendGsReset();
        resetSent_ = true;
        times_.prevEventTime = times_.lastTime = times_.EventTime();
    }
    // The state goes last: once the host sees the player stopped, the
    // playback thread touches nothing more.
    state_ = StateStopped;
}

}  // namespace Tessaloop::Core::DirectMusicPort
