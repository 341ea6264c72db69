#include "PlayerBase.h"

#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "device/IDevice.h"
#include "smf/ISmfController.h"
#include "smf/SmfDocument.h"

#include <algorithm>

namespace Tessaloop::Core::Player {

PlayerBase::PlayerBase(IDevice& device)
    : device_(device), playingExecutors_(BuildPlayingTable()), seekingExecutors_(BuildSeekingTable()), volume_(device)
{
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
}

void PlayerBase::Rewind()
{
    for (size_t channel = 0; channel < rhythmChannels_.size(); ++channel) {
        rhythmChannels_[channel] = channel == Midi::RhythmChannel;
    }
}

void PlayerBase::ApplyOptions(int32_t options, int32_t transpose)
{
    optLoop_ = (options & PlayOption::PlayLoop) != 0;
    optFromFirstNote_ = (options & PlayOption::PlayFromFirstNote) != 0;
    optToLastNote_ = (options & PlayOption::PlayToLastNote) != 0;
    optWideBendRange_ = (options & PlayOption::PlayWideBendRange) != 0;
    optNormalizeVolume_ = (options & PlayOption::PlayNormalizeVolume) != 0;
    optSendExclusive_ = (options & PlayOption::PlaySendExclusive) != 0;
    transpose_ = transpose;
}

void PlayerBase::OnVolume(int32_t channel, int32_t value)
{
    volume_.SetChannelVolume(channel, value);
    volume_.SendChannelVolume(channel);
}

void PlayerBase::OnPitchBend(int32_t channel, int32_t value)
{
    channelBend_[static_cast<size_t>(channel & 0x0F)] = value;
    SendChannelBend(channel);
}

void PlayerBase::SendChannelBend(int32_t channel)
{
    const int32_t value =
        std::clamp(channelBend_[static_cast<size_t>(channel)] + pitchOffset_.load() + Midi::PitchBendCentre, 0,
                   Midi::PitchBendMax);
    device_.SendShortMessage(Midi::ChannelStatus(Midi::PitchBend, channel), value & 0x7F, (value >> 7) & 0x7F);
}

void PlayerBase::OnExclusive(const CompiledEvent& event)
{
    if (!optSendExclusive_) {
        return;
    }
    if (event.opcode == CompiledOpcode::RhythmPartExclusive) {
        rhythmChannels_[event.channel & 0x0F] = event.rhythm != 0;
    }
    const ExclusiveMessage& message = stream_->exclusives[static_cast<size_t>(event.value)];
    device_.SendLongMessage(message.bytes.data(), message.Length());
}

void PlayerBase::StoreSeekEvent(CompiledOpcode opcode, int32_t channel, int32_t number, const CompiledEvent& event)
{
    const int32_t key = (static_cast<int32_t>(opcode) << 16) | (channel << 8) | number;
    seekEvents_[key] = event;
}

int32_t PlayerBase::TransposeNote(int32_t note, int32_t channel)
{
    if (rhythmChannels_[static_cast<size_t>(channel & 0x0F)]) {
        return note;
    }
    return std::clamp(note + transpose_, 0, 127);
}

void PlayerBase::SetPitch(int32_t bend)
{
    pitchOffset_ = bend;
    pitchDirty_ = true;
}

void PlayerBase::SetupBendRange()
{
    const int32_t range = optWideBendRange_ ? 12 : 2;
    for (int32_t channel = 0; channel < Midi::ChannelCount; ++channel) {
        const uint8_t status = Midi::ChannelStatus(Midi::ControlChange, channel);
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
    ++stream_->position;
    table[static_cast<size_t>(event.opcode)]->Execute(event, *this);
}

void PlayerBase::SeekTo(int32_t target)
{
    target = std::min(target, smfDocument_->analysis.lastNoteTick);
    seekEvents_.clear();
    SetSeeking(true);
    while (EventTick() < target && !endReached_) {
        DispatchNext(seekingExecutors_);
    }
    AdjustClockAfterSeek(target);
    for (const auto& [key, event] : seekEvents_) {
        playingExecutors_[static_cast<size_t>(event.opcode)]->Execute(event, *this);
    }
    seekEvents_.clear();
    SetSeeking(false);
}

void PlayerBase::SkipToFirstNote()
{
    if (!optFromFirstNote_) {
        return;
    }
    SetSeeking(true);
    while (EventTick() < smfDocument_->analysis.firstNoteTick && !endReached_) {
        DispatchNext(playingExecutors_);
    }
    SetSeeking(false);
    AdjustClockAfterSkip();
}

void PlayerBase::CaptureLoopIndex()
{
    if (loopIndex_ == -1 && EventTick() >= smfDocument_->analysis.loopTick) {
        loopIndex_ = stream_->position;
    }
}

PlayerBase::AfterRecord PlayerBase::HandleEnd()
{
    const SmfAnalysis& analysis = smfDocument_->analysis;
    if (optToLastNote_ && EventTick() > analysis.lastNoteTick) {
        endReached_ = true;
    }
    if (!endReached_) {
        return AfterRecord::Continue;
    }
    ++loopCount_;
    if (!optLoop_) {
        return AfterRecord::Finish;
    }
    switch (analysis.loopKind) {
    case LoopKind::LoopFromFirstNote:
    case LoopKind::LoopFromStart: {
        // A pass that takes no time would repeat without end within one
        // instant: such a song plays once. To the last note, the pass ends
        // there, however far the record that ended it lies.
        const int32_t restart =
            analysis.loopKind == LoopKind::LoopFromFirstNote && optFromFirstNote_ ? analysis.firstNoteTick : 0;
        const int32_t end = optToLastNote_ ? std::min(EventTick(), analysis.lastNoteTick) : EventTick();
        if (end <= restart) {
            return AfterRecord::Finish;
        }
        const SongTime overshoot = Overshoot();
        Rewind();
        if (analysis.loopKind == LoopKind::LoopFromFirstNote) {
            SkipToFirstNote();
        }
        CarryOvershoot(overshoot);
        return AfterRecord::Continue;
    }
    case LoopKind::LoopFromMarker:
        stream_->position = loopIndex_;
        JumpClockToLoop();
        endReached_ = false;
        return AfterRecord::Continue;
    case LoopKind::NoLoop: break;
    }
    return AfterRecord::Finish;
}

}  // namespace Tessaloop::Core::Player
