/*
 * Merges two streams in frame order, the host's commands and the events of the playing segment,
 * and queues each on the engine at its frame. Commands wait in incoming_ under the lock until
 * BeforeBlock moves them to commands_ and hands them to Apply, which sets the plan, the play line
 * and the pass. NextItem reads these to find what comes next; PlayEvent and EndPass move them on.
 * held_ tracks sounding notes, so that a new Play or a loop turn can release them.
 */
#include "SegmentPlayer.h"

#include <algorithm>
#include <utility>

namespace Tessaloop::Core::Synth {
namespace {

// Room for the commands of many blocks: the host posts a handful at a time.
constexpr size_t CommandCapacity = 64;

bool IsChannelMessage(uint8_t status)
{
    return status >= Midi::FirstStatus && status < Midi::SystemExclusive;
}

}  // namespace

SegmentPlayer::SegmentPlayer(int64_t nextFrame) : nextFrame_(nextFrame), lastPosted_(nextFrame)
{
    incoming_.reserve(CommandCapacity);
    commands_.reserve(CommandCapacity);
}

int64_t SegmentPlayer::Post(PlayerCommand command)
{
    std::lock_guard lock(mutex_);
    // With nextFrame_ 1024 and lastPosted_ 1500, a command asked for frame 1200 takes effect at
    // 1500. Frames thus never descend in the queue, and BeforeBlock need look only at the first
    // command still waiting.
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
        // Raised in the same locked step that empties incoming_: a command posted after it lands
        // at endFrame or later, so this block misses none.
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
            // Asked anew each time round, since a command or a pass end may have changed the plan,
            // the line or the pass.
            item = NextItem();
            itemDue = item.frame < endFrame;
        }
        // On a tie the command goes first: a stop at frame 1000 clears playing_, so an event at
        // 1000 is not played.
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
        // Held only for the read: BeforeBlock locks the same mutex, which one thread must not lock
        // twice.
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
    if (next_ < timeline.Song().events.size() && timeline.EventPosition(next_) < pass_.limit) {
        // Moves the event from its song time to the unfolded line: with base 5000, a pass start
        // time of 2000 and an event time of 2500, the line is asked for 5500.
        return {false, line_.FrameOf(pass_.base + timeline.EventTime(next_) - pass_.startTime)};
    }
    return {true, line_.FrameOf(pass_.base + pass_.limitTime - pass_.startTime)};
}

void SegmentPlayer::Apply(SynthEngine& engine, const PlayerCommand& command, int64_t frame)
{
    switch (command.kind) {
    case PlayerCommand::Kind::Play: {
        // The segment played until now loses its remaining events, note-offs included, once plan_
        // changes, so its notes end here.
        ReleaseHeldNotes(engine, frame);
        plan_ = command.plan;
        const SegmentPlan& plan = *plan_;
        thousandths_ = command.thousandths;
        line_ = PlayLine::Start(frame, plan.timeline->TimeBase(), thousandths_, command.rate);
        pass_ = plan.PassAfter(0);
        next_ = pass_.firstEvent;
        SendChase(engine, plan.startChase, frame);
        // A start point at or past the end plays nothing.
        playing_ = plan.start < pass_.limit;
        break;
    }
    case PlayerCommand::Kind::Stop:
        // All Sound Off also cuts notes still fading after their release; held_ can then be
        // cleared without a note-off for each key.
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
    // Moves on before any return below: an event that queues nothing would otherwise stay next,
    // and the loop in BeforeBlock would not end.
    const SegmentEvent& event = song.events[next_++];
    switch (event.kind) {
    case SegmentEvent::Kind::Channel: {
        if (!IsChannelMessage(event.status)) {
            return;
        }
        const int channel = Midi::ChannelOf(event.status);
        const uint8_t kind = Midi::KindOf(event.status);
        if (kind == Midi::NoteOn || kind == Midi::NoteOff) {
            bool& held = held_[static_cast<size_t>(channel)][event.data1 & Midi::DataMax];
            const bool on = kind == Midi::NoteOn && event.data2 != 0;
            // The count moves only when the key's state does: a note-on for a key already held
            // adds 1 - 1 = 0, and a note-on with velocity 0 counts as a release, as MIDI has it.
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
    if (pass_.last) {
        playing_ = false;
        return;
    }
    pass_ = plan_->PassAfter(pass_.returns + 1);
    next_ = pass_.firstEvent;
    SendChase(engine, plan_->loopChase, frame);
}

void SegmentPlayer::SendChase(SynthEngine& engine, const std::vector<ChaseMessage>& chase, int64_t frame)
{
    const SegmentSong& song = plan_->timeline->Song();
    for (const ChaseMessage& message : chase) {
        // Length 0 marks a short message; otherwise offset and length name exclusive bytes, and a
        // range running past them is skipped.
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
    // With no note held the table is not read, and the scan over channels ends once the count
    // reaches 0.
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

}  // namespace Tessaloop::Core::Synth
