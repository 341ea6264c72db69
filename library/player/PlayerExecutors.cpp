// The executor classes of the players, one small class per action.
#include "IPlayerCore.h"

#include "base/MidiNumbers.h"
#include "device/IDevice.h"

namespace Tessaloop::Core::Player {
namespace {

// A message sent straight from an executor takes this path; volume, pitch bend and exclusive
// records go through the core instead, which gets the raw event data.
void Send(IPlayerCore& core, int32_t status, int32_t data1, int32_t data2)
{
    core.GetDevice().SendShortMessage(status, data1, data2);
}

// Sits in both tables, so delta times reach the core during a seek as well as in normal playing.
class DeltaTimeEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override { core.OnDeltaTime(event.value); }
};

class MusicEndEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent&, IPlayerCore& core) override { core.OnMusicEnd(); }
};

class TempoEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override { core.OnTempo(event.value); }
};

// Fills the entry of an opcode that must have no effect, so that looking it up still yields an
// object to call.
class NullEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent&, IPlayerCore&) override {}
};

// Note on, note off and polyphonic pressure: the key is transposed.
template <Midi::Status Kind> class PlayingKeyEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override
    {
        // Only the key is replaced; Data2, the velocity or pressure, passes unchanged. The channel
        // goes along because the core is asked for the key per channel.
        const int32_t key = core.TransposeNote(event.Data1(), event.channel);
        Send(core, Midi::ChannelStatus(Kind, event.channel), key, event.Data2());
    }
};

using PlayingNoteOnEventExecutor = PlayingKeyEventExecutor<Midi::NoteOn>;
using PlayingNoteOffEventExecutor = PlayingKeyEventExecutor<Midi::NoteOff>;
using PlayingPAfEventExecutor = PlayingKeyEventExecutor<Midi::KeyPressure>;

// A MIDI program change carries one data byte, so the second argument is a filler 0. Channel
// pressure below works the same way.
class PlayingProgramChangeEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override
    {
        Send(core, Midi::ChannelStatus(Midi::ProgramChange, event.channel), event.Data1(), 0);
    }
};

class PlayingCAfEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override
    {
        Send(core, Midi::ChannelStatus(Midi::ChannelPressure, event.channel), event.Data1(), 0);
    }
};

// Also runs while seeking, under SetupControlChange, so it must not assume that the song is being
// heard.
class PlayingControlChangeEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override
    {
        Send(core, Midi::ChannelStatus(Midi::ControlChange, event.channel), event.Data1(), event.Data2());
    }
};

class PlayingVolumeEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override
    {
        // Nothing is sent from here. The core gets the channel and the value in Data2; Data1 is
        // not passed on.
        core.OnVolume(event.channel, event.Data2());
    }
};

class PlayingPitchBendEventExecutor final : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override
    {
        // Hands over the bend as one number, event.value, instead of as two data bytes.
        core.OnPitchBend(event.channel, event.value);
    }
};

class PlayingExclusiveEventExecutor final : public CodeEventExecutor {
public:
    // Passes the whole event, since an exclusive message does not fit the two data values of a
    // short one.
    void Execute(const CompiledEvent& event, IPlayerCore& core) override { core.OnExclusive(event); }
};

// Keyed by controller or key number.
class SeekingNumberedEventExecutor : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override
    {
        // Stores the event instead of sending it. Data1 is part of the key, so controllers 10 and
        // 11 on one channel are filed apart.
        core.StoreSeekEvent(event.opcode, event.channel, event.Data1(), event);
    }
};

// One per channel.
class SeekingChannelEventExecutor : public CodeEventExecutor {
public:
    void Execute(const CompiledEvent& event, IPlayerCore& core) override
    {
        // The number is fixed at 0, so two program changes on one channel share a key even when
        // their programs differ. The opcode keeps them apart from a pitch bend on that channel,
        // which also has number 0.
        core.StoreSeekEvent(event.opcode, event.channel, 0, event);
    }
};

// The classes from here on add no behaviour; they only name which of the two keys each kind of
// record uses.
class SeekingControlChangeEventExecutor final : public SeekingNumberedEventExecutor {};
class SeekingPAfEventExecutor final : public SeekingNumberedEventExecutor {};
class SeekingProgramChangeEventExecutor final : public SeekingChannelEventExecutor {};
class SeekingVolumeEventExecutor final : public SeekingChannelEventExecutor {};
class SeekingPitchBendEventExecutor final : public SeekingChannelEventExecutor {};
class SeekingCAfEventExecutor final : public SeekingChannelEventExecutor {};

// Makes a new T for the opcode's slot. The opcode's number is the index, so it must lie within the
// table; a second Put for the same opcode replaces the first object.
template <typename T> void Put(ExecutorTable& table, CompiledOpcode opcode)
{
    table[static_cast<size_t>(opcode)] = std::make_unique<T>();
}

// Entries shared by both tables (each table still gets objects of its own).
void PutCommon(ExecutorTable& table)
{
    Put<DeltaTimeEventExecutor>(table, CompiledOpcode::DeltaTime);
    // Setup controllers go straight to the device even during a seek, unlike ordinary
    // ControlChange records, which the seeking table stores.
    Put<PlayingControlChangeEventExecutor>(table, CompiledOpcode::SetupControlChange);
    Put<NullEventExecutor>(table, CompiledOpcode::ModeControlChange);
    Put<TempoEventExecutor>(table, CompiledOpcode::Tempo);
    // Both exclusive opcodes share one class; the event passed on still carries its opcode, so the
    // core can tell them apart.
    Put<PlayingExclusiveEventExecutor>(table, CompiledOpcode::Exclusive);
    Put<PlayingExclusiveEventExecutor>(table, CompiledOpcode::RhythmPartExclusive);
    // Needed while seeking too, so that a seek running into the end of the music still reports it
    // to the core.
    Put<MusicEndEventExecutor>(table, CompiledOpcode::MusicEnd);
}

}  // namespace

// Fills the same opcodes as BuildSeekingTable. An opcode added to one has to be added to the
// other, or to PutCommon if both treat it alike.
ExecutorTable BuildPlayingTable()
{
    ExecutorTable table;
    PutCommon(table);
    Put<PlayingNoteOnEventExecutor>(table, CompiledOpcode::NoteOn);
    Put<PlayingNoteOffEventExecutor>(table, CompiledOpcode::NoteOff);
    Put<PlayingProgramChangeEventExecutor>(table, CompiledOpcode::ProgramChange);
    Put<PlayingControlChangeEventExecutor>(table, CompiledOpcode::ControlChange);
    Put<PlayingVolumeEventExecutor>(table, CompiledOpcode::Volume);
    Put<PlayingPAfEventExecutor>(table, CompiledOpcode::PAf);
    Put<PlayingCAfEventExecutor>(table, CompiledOpcode::CAf);
    Put<PlayingPitchBendEventExecutor>(table, CompiledOpcode::PitchBend);
    return table;
}

// Used to run through records without sounding them: notes are dropped, and channel state is
// stored through StoreSeekEvent. Tempo, delta time, exclusive and setup records act as in playing,
// through PutCommon.
ExecutorTable BuildSeekingTable()
{
    ExecutorTable table;
    PutCommon(table);
    Put<NullEventExecutor>(table, CompiledOpcode::NoteOn);
    Put<NullEventExecutor>(table, CompiledOpcode::NoteOff);
    Put<SeekingProgramChangeEventExecutor>(table, CompiledOpcode::ProgramChange);
    Put<SeekingControlChangeEventExecutor>(table, CompiledOpcode::ControlChange);
    Put<SeekingVolumeEventExecutor>(table, CompiledOpcode::Volume);
    Put<SeekingPAfEventExecutor>(table, CompiledOpcode::PAf);
    Put<SeekingCAfEventExecutor>(table, CompiledOpcode::CAf);
    Put<SeekingPitchBendEventExecutor>(table, CompiledOpcode::PitchBend);
    return table;
}

}  // namespace Tessaloop::Core::Player
