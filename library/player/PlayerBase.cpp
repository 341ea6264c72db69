/*
 * Turns a compiled song into device messages. Play compiles the song, resets the output, brings it
 * to the start point and then hands over to the derived player's playback context. From there
 * DispatchNext passes each record to its executor, which calls back into the On... methods to move
 * the clock and send volumes, bends and exclusives; HandleEnd then continues, turns the pass or
 * finishes. The host's thread reaches running playback through atomics such as the pause flags and
 * the pitch offset, so the remaining state may be changed only while no playback context runs.
 */
#include "PlayerBase.h"

#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "smf/ISmfController.h"
#include "smf/SmfDocument.h"

#include <algorithm>

namespace Tessaloop::Core::Player {

void PlayerBase::InitExecutors()
{
    playingExecutors_ = BuildPlayingTable();
    seekingExecutors_ = BuildSeekingTable();
}

int32_t PlayerBase::Play(ISmfController* smf, int32_t options, int32_t startTick, int32_t fadeInMs, int32_t transpose)
{
    if (!deviceState_.opened) {
        return ResultCode::NothingToActOn;
    }
    // The old song must be halted first: compiling and Prepare replace the stream and plain fields
    // that its playback context reads.
    Stop(0);
    if (OutputLost()) {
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
    DownloadInstruments(document);
    ApplyOptions(options, startTick, transpose);
    SendStartReset();
    // Cleared only after SendStartReset has read it. This song's messages will change the output,
    // so the next start needs a reset again unless a stop sends one.
    resetSent_ = false;
    SetupBendRange();
    volume_.StartFadeIn(fadeInMs);
    volume_.InitVolumes(optNormalizeVolume_, document.analysis.maxVolume);
    if (startTick > 0) {
        SeekTo(startTick);
    } else {
        SkipTo(points_.start);
    }
    return StartPlayback();
}

void PlayerBase::Stop(int32_t fadeOutMs)
{
    // Read once, because the playback context can finish the song between the two tests.
    const int32_t state = state_;
    if (!deviceState_.opened || state == StateStopped) {
        return;
    }
    // A fade leaves the state playing and is completed by the playback context. A paused song
    // stops at once: the port player's cycle returns before its fade step while paused, so the
    // fade would not advance.
    if (state != StatePaused && fadeOutMs > 0) {
        volume_.StartFadeOut(fadeOutMs);
        return;
    }
    // Once the playback context is halted, nothing else touches the device
    // or the stream.
    HaltPlayback();
    SendStopMessages();
    Finish();
}

void PlayerBase::Finish()
{
    if (smf_ != nullptr) {
        smf_->ReleaseCompiled();
    }
    // The state goes last: once the host sees the player stopped, the
    // playback context touches nothing more.
    state_ = StateStopped;
}

void PlayerBase::Pause()
{
    if (state_ == StatePlaying) {
        pauseRequested_ = true;
        // A pending resume has to go, since the port player's cycle looks at resume before pause.
        resumeRequested_ = false;
        time_.SleepMilliseconds(PeriodMs);
    }
}

void PlayerBase::Resume()
{
    if (state_ == StatePaused) {
        resumeRequested_ = true;
        time_.SleepMilliseconds(PeriodMs);
    }
}

void PlayerBase::GetStatus(PlayerStatus* status)
{
    const std::lock_guard guard(statusLock_);
    *status = status_;
    // State and loop count come from the atomics, so they are current even between two
    // publications; the values PublishStatus stored for them are ignored.
    status->state = state_;
    status->loopCount = loopCount_;
}

void PlayerBase::PublishStatus(const PlayerStatus& status)
{
    const std::lock_guard guard(statusLock_);
    status_ = status;
}

void PlayerBase::SetTempo(float factor)
{
    tempoFactor_ = TempoFactor::FromFloat(factor);
}

SmfDocument* PlayerBase::CompileToPlay(ISmfController* smf, int32_t& result)
{
    result = ResultCode::Ok;
    SmfDocument& document = smf->GetDocument();
    if (!document.loaded) {
        result = ResultCode::NothingToActOn;
        return nullptr;
    }
    if (document.analysis.firstNoteTick == -1) {
        return nullptr;
    }
    result = smf->Compile();
    if (result != ResultCode::Ok) {
        return nullptr;
    }
    // The compile may have analysed changed bytes again: take the summary now.
    if (document.analysis.firstNoteTick == -1) {
        // Play returns before the state becomes playing, so no later Stop would reach Finish to
        // release this stream.
        smf->ReleaseCompiled();
        return nullptr;
    }
    return &document;
}

void PlayerBase::Prepare(SmfDocument& document)
{
    smfDocument_ = &document;
    stream_ = &document.stream;
    channelBend_.fill(0);
    clock_.Prepare(document);
    // Reset here and not in Rewind, which TurnPass also calls between passes: the loop count has
    // to run on across them.
    loopIndex_ = -1;
    loopCount_ = 0;
    pauseRequested_ = false;
    resumeRequested_ = false;
    Rewind();
}

void PlayerBase::Rewind()
{
    // Exclusives of the last pass may have switched channels between rhythm and melody, so each
    // pass from the top starts from the default.
    for (size_t channel = 0; channel < rhythmChannels_.size(); ++channel) {
        rhythmChannels_[channel] = channel == Midi::RhythmChannel;
    }
    endReached_ = false;
    clock_.Rewind();
    stream_->position = 0;
}

void PlayerBase::ApplyOptions(int32_t options, int32_t startTick, int32_t transpose)
{
    optToLastNote_ = (options & PlayOption::PlayToLastNote) != 0;
    optWideBendRange_ = (options & PlayOption::PlayWideBendRange) != 0;
    optNormalizeVolume_ = (options & PlayOption::PlayNormalizeVolume) != 0;
    optSendExclusive_ = (options & PlayOption::PlaySendExclusive) != 0;
    // Reads the document that Prepare has just set.
    points_ = LoopPoints::Of(smfDocument_->analysis.Moments(smfDocument_->timeBase), options, startTick);
    transpose_ = transpose;
}

void PlayerBase::OnDeltaTime(int32_t ticks)
{
    clock_.AdvanceTicks(ticks);
    CaptureLoopIndex();
}

void PlayerBase::OnVolume(int32_t channel, int32_t value)
{
    volume_.SetChannelVolume(channel, value);
    volume_.SendChannelVolume(channel);
}

void PlayerBase::OnPitchBend(int32_t channel, int32_t value)
{
    channelBend_[static_cast<size_t>(channel & Midi::ChannelMask)] = value;
    SendChannelBend(channel);
}

void PlayerBase::SendChannelBend(int32_t channel)
{
    // The song's bend is kept without the host's offset, so either can change alone. With MIDI's
    // centre of 8192, a bend of 8000 and an offset of 1000 give 17192, held at 16383 and sent as
    // 127, 127, low seven bits first.
    const int32_t value =
        std::clamp(channelBend_[static_cast<size_t>(channel)] + pitchOffset_.load() + Midi::PitchBendCentre, 0,
                   Midi::PitchBendMax);
    device_.SendShortMessage(Midi::ChannelStatus(Midi::PitchBend, channel), value & Midi::DataMax,
                             (value >> 7) & Midi::DataMax);
}

void PlayerBase::OnExclusive(const CompiledEvent& event)
{
    // Rhythm part changes are dropped too, so the channel map keeps matching what the device was
    // told.
    if (!optSendExclusive_) {
        return;
    }
    if (event.opcode == CompiledOpcode::RhythmPartExclusive) {
        rhythmChannels_[event.channel & Midi::ChannelMask] = event.rhythm != 0;
    }
    const ExclusiveMessage& message = stream_->exclusives[static_cast<size_t>(event.value)];
    device_.SendLongMessage(message.bytes.data(), message.Length());
}

void PlayerBase::StoreSeekEvent(CompiledOpcode opcode, int32_t channel, int32_t number, const CompiledEvent& event)
{
    // A later event with the same key replaces the earlier one. Opcode 3, channel 2, number 7
    // gives 0x030207; channel and number must each fit in eight bits or keys would collide.
    const int32_t key = (static_cast<int32_t>(opcode) << 16) | (channel << 8) | number;
    seekEvents_[key] = event;
}

int32_t PlayerBase::TransposeNote(int32_t note, int32_t channel)
{
    // On a rhythm channel the note number selects the drum, so shifting it would change the
    // instrument.
    if (rhythmChannels_[static_cast<size_t>(channel & Midi::ChannelMask)]) {
        return note;
    }
    return std::clamp(note + transpose_, 0, int32_t{Midi::DataMax});
}

void PlayerBase::SetPitch(int32_t bend)
{
    // The offset is stored before the flag, so a playback context that takes the flag sees the new
    // value.
    pitchOffset_ = bend;
    pitchDirty_ = true;
}

void PlayerBase::SetupBendRange()
{
    const int32_t range = optWideBendRange_ ? Midi::WideBendRange : Midi::NormalBendRange;
    for (int32_t channel = 0; channel < Midi::ChannelCount; ++channel) {
        const uint8_t status = Midi::ChannelStatus(Midi::ControlChange, channel);
        // The parameter must be selected before the data entry that sets it.
        device_.SendShortMessage(status, Midi::RpnMsb, Midi::PitchBendRangeRpn);
        device_.SendShortMessage(status, Midi::RpnLsb, Midi::PitchBendRangeRpn);
        device_.SendShortMessage(status, Midi::DataEntryMsb, range);
    }
}

void PlayerBase::RefreshBends()
{
    for (int32_t channel = 0; channel < Midi::ChannelCount; ++channel) {
        SendChannelBend(channel);
    }
}

void PlayerBase::DispatchNext(const ExecutorTable& table)
{
    const CompiledEvent event = stream_->At(stream_->position);
    // Moved on before the record runs, because CaptureLoopIndex, called from inside it, needs the
    // index of the following record.
    ++stream_->position;
    table[static_cast<size_t>(event.opcode)]->Execute(event, *this);
}

void PlayerBase::SeekTo(int32_t target)
{
    target = std::min(target, smfDocument_->analysis.lastNoteTick);
    seekEvents_.clear();
    clock_.BeginCatchUp();
    while (clock_.EventTick() < target && !endReached_) {
        DispatchNext(seekingExecutors_);
    }
    clock_.EndCatchUp(target);
    // Only the last value under each key is sent, in key order (opcode, channel, number) and not
    // in song order.
    for (const auto& [key, event] : seekEvents_) {
        playingExecutors_[static_cast<size_t>(event.opcode)]->Execute(event, *this);
    }
    seekEvents_.clear();
}

void PlayerBase::SkipTo(int32_t tick)
{
    if (clock_.EventTick() >= tick) {
        return;
    }
    clock_.BeginCatchUp();
    // Unlike SeekTo, this sends every setup message in song order.
    while (clock_.EventTick() < tick && !endReached_) {
        DispatchNext(playingExecutors_);
    }
    clock_.EndCatchUp();
}

void PlayerBase::CaptureLoopIndex()
{
    // Taken once per song. If the delta record at index 40 moves the tick from 900 to a loop tick
    // of 960, the position is already 41, and later passes resume there.
    if (loopIndex_ == -1 && clock_.EventTick() >= smfDocument_->analysis.loopTick) {
        loopIndex_ = stream_->position;
    }
}

PlayerBase::AfterRecord PlayerBase::HandleEnd()
{
    // Strictly greater, so records on the last note's tick still play: with the last note at 1920,
    // a delta to 2400 ends the pass.
    if (optToLastNote_ && clock_.EventTick() > smfDocument_->analysis.lastNoteTick) {
        endReached_ = true;
    }
    if (!endReached_) {
        return AfterRecord::Continue;
    }
    ++loopCount_;
    // Without the loop option, or when the song loops from a marker at or
    // after its last note or its passes would be too short to loop, it plays
    // once.
    if (!points_.loops) {
        return AfterRecord::Finish;
    }
    TurnPass();
    return AfterRecord::Continue;
}

void PlayerBase::TurnPass()
{
    // The pass ends at its last note, however far the record that ended it
    // lies; the song time played runs on into the next pass, which so
    // follows without a gap.
    if (optToLastNote_ && clock_.EventTick() > smfDocument_->analysis.lastNoteTick) {
        // Has to precede the jump or rewind, while the last advance is still the one that overran.
        clock_.TakeBackLastAdvance();
    }
    if (smfDocument_->analysis.loopKind == LoopKind::LoopFromMarker) {
        stream_->position = loopIndex_;
        clock_.JumpToLoop();
        // Left set, it would end the new pass after its first record.
        endReached_ = false;
    } else {
        Rewind();
        SkipTo(points_.loopStart);
    }
}

}  // namespace Tessaloop::Core::Player
