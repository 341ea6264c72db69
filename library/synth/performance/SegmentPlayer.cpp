#include "SegmentPlayer.h"

#include <algorithm>
#include <utility>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

// Room for the commands of many blocks: the host posts a handful at a time.
constexpr size_t CommandCapacity = 64;

WideTime FloorDivide(WideTime a, WideTime b)
{
    WideTime quotient = a / b;
    if (a % b != 0 && a < 0) {
        --quotient;
    }
    return quotient;
}

bool IsChannelMessage(uint8_t status)
{
    return status >= Midi::FirstStatus && status < Midi::SystemExclusive;
}

}  // namespace

std::shared_ptr<const SegmentPlan> SegmentPlan::Create(std::shared_ptr<const SegmentTimeline> timeline,
                                                       DM::MusicTime startPoint, DM::MusicTime loopStart,
                                                       DM::MusicTime loopEnd, uint32_t repeats)
{
    auto plan = std::make_shared<SegmentPlan>();
    const SegmentTimeline& t = *timeline;
    const int64_t timeBase = t.TimeBase();
    const DM::MusicTime loopEndPoint = loopEnd != 0 ? loopEnd : t.Length();
    plan->startPoint = std::max(startPoint, 0);
    plan->start = plan->startPoint * timeBase;
    plan->end = int64_t{t.Length()} * timeBase;
    plan->looping = repeats != 0 && loopStart >= 0 && loopStart < loopEndPoint && plan->startPoint < loopEndPoint;
    plan->repeats = repeats;
    if (plan->looping) {
        plan->loopStart = int64_t{loopStart} * timeBase;
        plan->loopEnd = int64_t{loopEndPoint} * timeBase;
    }
    plan->startTime = t.TimeAt(plan->start);
    plan->loopStartTime = t.TimeAt(plan->loopStart);
    plan->loopEndTime = t.TimeAt(plan->loopEnd);
    plan->endTime = t.TimeAt(plan->end);
    plan->startEvent = t.FirstEventAt(plan->start);
    plan->loopEvent = t.FirstEventAt(plan->loopStart);
    plan->startChase = t.Chase(plan->start, true);
    if (plan->looping) {
        // The exclusive messages before the loop start were played or sent
        // when the segment started; sent again they would reset the sound.
        plan->loopChase = t.Chase(plan->loopStart, false);
    }
    plan->timeline = std::move(timeline);
    return plan;
}

SegmentPlan::Place SegmentPlan::At(WideTime played) const
{
    const SegmentTimeline& t = *timeline;
    const WideTime firstPass = loopEndTime - startTime;
    if (!looping || played < firstPass) {
        const SegmentPosition position = t.PositionAt(startTime + played);
        return {position, position};
    }
    const WideTime passTime = loopEndTime - loopStartTime;
    const WideTime sinceFirstReturn = played - firstPass;
    WideTime pass = sinceFirstReturn / passTime;  // 0 for the pass after the first return
    if (repeats != DM::RepeatInfinite && pass >= repeats) {
        pass = repeats - 1;  // the last return plays on to the end
    }
    const SegmentPosition position = t.PositionAt(loopStartTime + sinceFirstReturn - pass * passTime);
    const auto passes = static_cast<int64_t>(pass);
    return {loopEnd + passes * (loopEnd - loopStart) + (position - loopStart), position};
}

SegmentPlayer::SegmentPlayer(int64_t nextFrame) : nextFrame_(nextFrame), lastPosted_(nextFrame)
{
    incoming_.reserve(CommandCapacity);
    commands_.reserve(CommandCapacity);
}

int64_t SegmentPlayer::Post(PlayerCommand command)
{
    std::lock_guard lock(mutex_);
    command.frame = std::max({command.frame, nextFrame_, lastPosted_});
    lastPosted_ = command.frame;
    incoming_.push_back(std::move(command));
    return lastPosted_;
}

int64_t SegmentPlayer::NextFrame()
{
    std::lock_guard lock(mutex_);
    return std::max(nextFrame_, lastPosted_);
}

void SegmentPlayer::BeforeBlock(SynthEngine& engine, int64_t firstFrame, int64_t endFrame)
{
    {
        std::lock_guard lock(mutex_);
        nextFrame_ = std::max(nextFrame_, endFrame);
        // Moved, not copied: the plans' reference counts stay as they are.
        for (PlayerCommand& command : incoming_) {
            commands_.push_back(std::move(command));
        }
        incoming_.clear();
    }

    size_t command = 0;
    for (;;) {
        const bool commandDue = command < commands_.size() && commands_[command].frame < endFrame;
        Item item;
        bool itemDue = false;
        if (playing_) {
            item = NextItem();
            itemDue = item.frame < endFrame;
        }
        if (commandDue && (!itemDue || commands_[command].frame <= item.frame)) {
            Apply(engine, commands_[command], std::max(commands_[command].frame, firstFrame));
            ++command;
        } else if (itemDue) {
            const int64_t frame = std::max(item.frame, firstFrame);
            if (item.passEnd) {
                EndPass(engine, frame);
            } else {
                PlayEvent(engine, frame);
            }
        } else {
            break;
        }
    }
    // Commands for later blocks stay; the host still holds the plans of
    // those that go, so nothing is freed here.
    commands_.erase(commands_.begin(), commands_.begin() + static_cast<std::ptrdiff_t>(command));
}

void SegmentPlayer::Flush(SynthEngine& engine, int64_t endFrame)
{
    int64_t first = 0;
    {
        std::lock_guard lock(mutex_);
        first = nextFrame_;
    }
    if (endFrame > first) {
        BeforeBlock(engine, first, endFrame);
    }
}

SegmentPlayer::Item SegmentPlayer::NextItem() const
{
    const SegmentTimeline& timeline = *plan_->timeline;
    if (next_ < timeline.Song().events.size() && timeline.EventPosition(next_) < limit_) {
        return {false, line_.FrameOf(passBase_ + timeline.EventTime(next_) - passStartTime_)};
    }
    return {true, line_.FrameOf(passBase_ + limitTime_ - passStartTime_)};
}

void SegmentPlayer::Apply(SynthEngine& engine, const PlayerCommand& command, int64_t frame)
{
    switch (command.kind) {
    case PlayerCommand::Kind::Play: {
        ReleaseHeldNotes(engine, frame);
        plan_ = command.plan;
        const SegmentPlan& plan = *plan_;
        thousandths_ = command.thousandths;
        line_ = PlayLine::Start(frame, plan.timeline->TimeBase(), thousandths_, command.rate);
        next_ = plan.startEvent;
        returns_ = 0;
        passBase_ = 0;
        passStartTime_ = plan.startTime;
        limit_ = plan.looping ? plan.loopEnd : plan.end;
        limitTime_ = plan.looping ? plan.loopEndTime : plan.endTime;
        SendChase(engine, plan.startChase, frame);
        // A start point at or past the end plays nothing.
        playing_ = plan.start < limit_;
        break;
    }
    case PlayerCommand::Kind::Stop:
        for (int channel = 0; channel < Midi::ChannelCount; ++channel) {
            engine.QueueShortMessage(frame, Midi::ChannelStatus(Midi::ControlChange, channel), Midi::AllNotesOff, 0);
            engine.QueueShortMessage(frame, Midi::ChannelStatus(Midi::ControlChange, channel), Midi::AllSoundOff, 0);
        }
        for (auto& channel : held_) {
            channel.fill(false);
        }
        heldCount_ = 0;
        playing_ = false;
        plan_.reset();
        break;
    case PlayerCommand::Kind::Tempo:
        if (playing_) {
            line_ = line_.Retimed(frame, plan_->timeline->TimeBase(), command.thousandths);
        }
        thousandths_ = command.thousandths;
        break;
    }
}

void SegmentPlayer::PlayEvent(SynthEngine& engine, int64_t frame)
{
    const SegmentSong& song = plan_->timeline->Song();
    const SegmentEvent& event = song.events[next_++];
    switch (event.kind) {
    case SegmentEvent::Kind::Channel: {
        if (!IsChannelMessage(event.status)) {
            return;
        }
        const int channel = Midi::ChannelOf(event.status);
        const uint8_t kind = Midi::KindOf(event.status);
        if (kind == Midi::NoteOn || kind == Midi::NoteOff) {
            bool& held = held_[static_cast<size_t>(channel)][event.data1 & 0x7F];
            const bool on = kind == Midi::NoteOn && event.data2 != 0;
            heldCount_ += (on ? 1 : 0) - (held ? 1 : 0);
            held = on;
        }
        engine.QueueShortMessage(frame, event.status, event.data1, event.data2);
        return;
    }
    case SegmentEvent::Kind::Exclusive:
        if (static_cast<size_t>(event.offset) + event.length <= song.exclusiveBytes.size()) {
            engine.QueueLongMessage(frame, song.exclusiveBytes.data() + event.offset,
                                    static_cast<int32_t>(event.length));
        }
        return;
    case SegmentEvent::Kind::Tempo: return;  // in the song times already
    }
}

void SegmentPlayer::EndPass(SynthEngine& engine, int64_t frame)
{
    // The note-offs of notes held across the end lie at or past it: they
    // would never come.
    ReleaseHeldNotes(engine, frame);
    const SegmentPlan& plan = *plan_;
    if (limit_ != plan.loopEnd || !plan.ReturnsAfter(returns_)) {
        playing_ = false;
        return;
    }
    ++returns_;
    passBase_ += limitTime_ - passStartTime_;
    passStartTime_ = plan.loopStartTime;
    next_ = plan.loopEvent;
    if (!plan.ReturnsAfter(returns_)) {
        limit_ = plan.end;
        limitTime_ = plan.endTime;
    }
    SendChase(engine, plan.loopChase, frame);
}

void SegmentPlayer::SendChase(SynthEngine& engine, const std::vector<ChaseMessage>& chase, int64_t frame)
{
    const SegmentSong& song = plan_->timeline->Song();
    for (const ChaseMessage& message : chase) {
        if (message.length == 0) {
            engine.QueueShortMessage(frame, message.status, message.data1, message.data2);
        } else if (static_cast<size_t>(message.offset) + message.length <= song.exclusiveBytes.size()) {
            engine.QueueLongMessage(frame, song.exclusiveBytes.data() + message.offset,
                                    static_cast<int32_t>(message.length));
        }
    }
}

void SegmentPlayer::ReleaseHeldNotes(SynthEngine& engine, int64_t frame)
{
    for (int channel = 0; channel < Midi::ChannelCount && heldCount_ > 0; ++channel) {
        auto& keys = held_[static_cast<size_t>(channel)];
        for (int key = 0; key < static_cast<int>(keys.size()); ++key) {
            if (keys[static_cast<size_t>(key)]) {
                engine.QueueShortMessage(frame, Midi::ChannelStatus(Midi::NoteOff, channel), static_cast<uint8_t>(key),
                                         0);
                keys[static_cast<size_t>(key)] = false;
                --heldCount_;
            }
        }
    }
}

PerformanceClock::PerformanceClock(int64_t frame, int32_t rate, int32_t thousandths)
    : rate_(rate), thousandths_(thousandths), idleFrame_(frame)
{
}

int64_t PerformanceClock::At(int64_t frame) const
{
    if (plan_) {
        const SegmentPlan::Place place = plan_->At(line_.TimeAtFrame(std::max(frame, line_.anchorFrame)));
        return startTime_ + static_cast<int64_t>(FloorDivide(place.unfolded, plan_->timeline->TimeBase())) -
               plan_->startPoint;
    }
    // 768 units a quarter note of idleTempo_ microseconds, at the master tempo.
    const WideTime frames = std::max<int64_t>(frame - idleFrame_, 0);
    const WideTime units =
        FloorDivide(frames * DM::MusicTimePerQuarter * 1000 * thousandths_, WideTime{rate_} * idleTempo_);
    return idleTime_ + static_cast<int64_t>(units);
}

int64_t PerformanceClock::Play(int64_t frame, std::shared_ptr<const SegmentPlan> plan, int32_t rate)
{
    startTime_ = At(frame);
    plan_ = std::move(plan);
    rate_ = rate;
    line_ = PlayLine::Start(frame, plan_->timeline->TimeBase(), thousandths_, rate_);
    return startTime_;
}

void PerformanceClock::Stop(int64_t frame)
{
    if (!plan_) {
        return;
    }
    idleTime_ = At(frame);
    idleTempo_ = plan_->timeline->TempoAt(plan_->At(line_.TimeAtFrame(std::max(frame, line_.anchorFrame))).position);
    idleFrame_ = frame;
    plan_.reset();
}

void PerformanceClock::SetTempo(int64_t frame, int32_t thousandths)
{
    if (plan_) {
        line_ = line_.Retimed(frame, plan_->timeline->TimeBase(), thousandths);
    } else {
        idleTime_ = At(frame);
        idleFrame_ = frame;
    }
    thousandths_ = thousandths;
}

}  // namespace Tessaloop::Core::Synth
