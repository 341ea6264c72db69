/*
 * Walks an analysed document and appends the records a player runs through. Compile attaches the
 * document, which sizes the stream from the analysis, so the analysis has to come first. During
 * the walk AdvanceTo turns tick steps into DeltaTime records, while Dispatch appends notes itself
 * and leaves other kinds to executors working through ICompilerCore. Exclusive payloads are handed
 * to the stream separately, and their records carry only an index. Overflow is checked once, after
 * the final record.
 */
#include "Compiler.h"

#include "ExclusiveMessages.h"
#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "smf/SmfDocument.h"

namespace Tessaloop::Core::Compiler {
namespace {

// Sorts controllers into the opcodes of their records. MonoOn and PolyOn go with the setup
// controllers, not with the other mode messages, and volume has an opcode of its own. The loop
// marker does not get this far, since ControlChangeEventExecutor drops it first.
CompiledOpcode ControllerOpcode(int controller)
{
    switch (controller) {
    case Midi::BankSelectMsb:
    case Midi::DataEntryMsb:
    case Midi::BankSelectLsb:
    case Midi::DataEntryLsb:
    case Midi::NrpnLsb:
    case Midi::NrpnMsb:
    case Midi::RpnLsb:
    case Midi::RpnMsb:
    case Midi::MonoOn:
    case Midi::PolyOn: return CompiledOpcode::SetupControlChange;
    case Midi::AllSoundOff:
    case Midi::ResetAllControllers:
    case Midi::AllNotesOff:
    case Midi::OmniOff:
    case Midi::OmniOn: return CompiledOpcode::ModeControlChange;
    case Midi::ChannelVolume: return CompiledOpcode::Volume;
    default: return CompiledOpcode::ControlChange;
    }
}

class NullEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack&, ICompilerCore&) override {}
};

// Appends one channel record with the opcode fixed at construction.
class ChannelEventExecutor : public SmfEventExecutor {
public:
    explicit ChannelEventExecutor(CompiledOpcode opcode) : opcode_(opcode) {}
    void Execute(const SmfTrack& track, ICompilerCore& core) override { core.AddChannelEvent(opcode_, track); }

private:
    CompiledOpcode opcode_;
};

class PAfEventExecutor final : public ChannelEventExecutor {
public:
    PAfEventExecutor() : ChannelEventExecutor(CompiledOpcode::PAf) {}
};

class ProgramChangeEventExecutor final : public ChannelEventExecutor {
public:
    ProgramChangeEventExecutor() : ChannelEventExecutor(CompiledOpcode::ProgramChange) {}
};

class CAfEventExecutor final : public ChannelEventExecutor {
public:
    CAfEventExecutor() : ChannelEventExecutor(CompiledOpcode::CAf) {}
};

class ControlChangeEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack& track, ICompilerCore& core) override
    {
        if (track.data1 == Midi::LoopMarker) {
            return;  // the loop marker; the analysis has recorded it
        }
        core.AddChannelEvent(ControllerOpcode(track.data1), track);
    }
};

// The bend is a single value in data1, so it takes a ValueEvent with a channel instead of a
// ChannelEvent with two data values.
class PitchBendEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack& track, ICompilerCore& core) override
    {
        core.GetStream().Append(CompiledEvent::ValueEvent(CompiledOpcode::PitchBend, track.data1, track.Channel()));
    }
};

class TempoEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack& track, ICompilerCore& core) override
    {
        // The tempo is passed on as the track holds it, without the PlayableTempo step that the
        // analyzer's clock applies.
        core.GetStream().Append(CompiledEvent::ValueEvent(CompiledOpcode::Tempo, track.data1));
    }
};

class ExclusiveEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack& track, ICompilerCore& core) override
    {
        // A negative length marks an event without a usable payload; it must be skipped before the
        // classification reads any bytes.
        if (track.exclusiveLength < 0) {
            return;
        }
        switch (ClassifyExclusive(track.exclusiveData, track.exclusiveLength)) {
        case ExclusiveClass::Drop: break;
        case ExclusiveClass::RhythmPart: {
            const auto change = MatchRhythmPart(track.exclusiveData, track.exclusiveLength);
            // No check is needed before the dereference: ClassifyExclusive returns RhythmPart only
            // when MatchRhythmPart has matched these same bytes. A new way to reach that class
            // would have to keep this true.
            core.AddRhythmPartExclusive(track, change->channel, change->rhythm);
            break;
        }
        case ExclusiveClass::Keep: core.AddExclusive(track); break;
        }
    }
};

}  // namespace

Compiler::Compiler()
{
    // Notes are compiled by Dispatch itself.
    executors_[static_cast<size_t>(SmfEventKind::ProgramChange)] = std::make_unique<ProgramChangeEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::ControlChange)] = std::make_unique<ControlChangeEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::PitchBend)] = std::make_unique<PitchBendEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::CAf)] = std::make_unique<CAfEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::PAf)] = std::make_unique<PAfEventExecutor>();
    // Meta and TimeSignature events leave no record, although the analyzer counts them, so the
    // stream may end up shorter than its capacity. They still need an executor, because Dispatch
    // does not test for null.
    executors_[static_cast<size_t>(SmfEventKind::Meta)] = std::make_unique<NullEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::Tempo)] = std::make_unique<TempoEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::Exclusive)] = std::make_unique<ExclusiveEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::TimeSignature)] = std::make_unique<NullEventExecutor>();
}

Compiler::~Compiler() = default;

void Compiler::Attach(SmfDocument& document)
{
    stream_ = &document.stream;
    // The capacity comes from the analyzer's count, so the analysis must describe the same bytes
    // that are about to be walked.
    stream_->Allocate(document.analysis.eventCapacity);
    SmfInterpreter::Attach(document);
    lastTick_ = 0;
}

void Compiler::AdvanceTo(int32_t tick)
{
    // Events on one tick share a single DeltaTime, so a step of zero adds nothing. Going from tick
    // 480 to 960 appends a DeltaTime of 480.
    if (tick == lastTick_) {
        return;
    }
    stream_->Append(CompiledEvent::ValueEvent(CompiledOpcode::DeltaTime, tick - lastTick_));
    lastTick_ = tick;
}

void Compiler::Dispatch(const SmfTrack& track)
{
    // Notes, most of a song's events, are compiled here: through an executor
    // they would cost two indirect calls each, more than their decoding.
    switch (track.kind) {
    case SmfEventKind::NoteOff: AddChannelEvent(CompiledOpcode::NoteOff, track); break;
    case SmfEventKind::NoteOn:
        // Velocity 0 means a release, so players get a NoteOff record and need not test for it.
        // The analyzer applies the same rule.
        AddChannelEvent(track.data2 != 0 ? CompiledOpcode::NoteOn : CompiledOpcode::NoteOff, track);
        break;
    default: executors_[static_cast<size_t>(track.kind)]->Execute(track, *this); break;
    }
}

CompiledStream& Compiler::GetStream()
{
    return *stream_;
}

void Compiler::AddChannelEvent(CompiledOpcode opcode, const SmfTrack& track)
{
    stream_->Append(CompiledEvent::ChannelEvent(opcode, track.Channel(), track.data1, track.data2));
}

int32_t Compiler::AddExclusive(const SmfTrack& track)
{
    // The payload goes in first because the record needs the index this returns.
    const int32_t index = stream_->AddExclusive(track.exclusiveData, track.exclusiveLength);
    stream_->Append(CompiledEvent::ValueEvent(CompiledOpcode::Exclusive, index));
    return index;
}

int32_t Compiler::AddRhythmPartExclusive(const SmfTrack& track, int channel, bool rhythm)
{
    const int32_t index = stream_->AddExclusive(track.exclusiveData, track.exclusiveLength);
    // The channel is that of the part the message addresses, taken from its payload, not the track
    // event's own channel. The rhythm flag is set separately, as ValueEvent is not given it.
    CompiledEvent event = CompiledEvent::ValueEvent(CompiledOpcode::RhythmPartExclusive, index, channel);
    event.rhythm = rhythm ? 1 : 0;
    stream_->Append(event);
    return index;
}

int32_t Compiler::Compile(SmfDocument& document)
{
    if (!document.loaded) {
        return ResultCode::NothingToActOn;
    }
    Attach(document);
    const int32_t result = InterpretWith(*this);
    // A failed walk leaves the records appended so far in the stream; SmfController clears them.
    if (result != ResultCode::Ok) {
        return result;
    }
    // The analyzer's extra 1 in the capacity is the room for this record. Overflow is tested only
    // afterwards, so that a dropped MusicEnd is reported too.
    stream_->Append(CompiledEvent::ValueEvent(CompiledOpcode::MusicEnd, 0));
    return stream_->Overflowed() ? ResultCode::MalformedSmf : ResultCode::Ok;
}

}  // namespace Tessaloop::Core::Compiler
