#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Tessaloop::Core {

// Opcodes of the compiled event stream. Players index their executor tables
// with them, so the values are fixed.
enum class CompiledOpcode : uint8_t {
    DeltaTime = 0,
    NoteOn = 1,
    NoteOff = 2,
    ProgramChange = 3,
    ControlChange = 4,
    SetupControlChange = 5,
    ModeControlChange = 6,
    Volume = 7,
    PAf = 8,
    CAf = 9,
    PitchBend = 10,
    Tempo = 11,
    Exclusive = 12,
    RhythmPartExclusive = 13,
    MusicEnd = 14,
};
inline constexpr int CompiledOpcodeCount = 15;

// One record of two 32-bit words. The second word is either `value` or the
// pair data1 (bits 0-7) and data2 (bits 8-15), depending on the opcode.
struct CompiledEvent {
    CompiledOpcode opcode = CompiledOpcode::DeltaTime;
    uint8_t channel = 0;
    uint8_t rhythm = 0;
    uint8_t unused = 0;
    int32_t value = 0;

    uint8_t Data1() const { return static_cast<uint8_t>(value & 0xFF); }
    uint8_t Data2() const { return static_cast<uint8_t>((value >> 8) & 0xFF); }

    static CompiledEvent ChannelEvent(CompiledOpcode op, int channel, int data1, int data2)
    {
        CompiledEvent event;
        event.opcode = op;
        event.channel = static_cast<uint8_t>(channel & 0x0F);
        event.value = (data1 & 0xFF) | ((data2 & 0xFF) << 8);
        return event;
    }
    static CompiledEvent ValueEvent(CompiledOpcode op, int32_t value, int channel = 0)
    {
        CompiledEvent event;
        event.opcode = op;
        event.channel = static_cast<uint8_t>(channel & 0x0F);
        event.value = value;
        return event;
    }
};
static_assert(sizeof(CompiledEvent) == 8, "compiled records are two 32-bit words");

// A complete system-exclusive message, 0xF0 through the closing 0xF7, ready to
// be handed to an output as it is.
struct ExclusiveMessage {
    std::vector<uint8_t> bytes;
    int32_t Length() const { return static_cast<int32_t>(bytes.size()); }
};

// The flat array of records a player runs, plus the side table of exclusive
// messages the records refer to by index. The array is sized once, before a
// compile, from the analysis; appending never grows it.
class CompiledStream {
public:
    std::vector<ExclusiveMessage> exclusives;
    int32_t capacity = 0;
    int32_t position = 0;  // records written while compiling; the read index while playing
    std::unique_ptr<CompiledEvent[]> records;

    // Replaces the records by `count` empty ones (none when negative) and
    // rewinds. The exclusive table is kept.
    void Allocate(int32_t count);

    // Appends at `position`. A record beyond `capacity` is not written; the
    // stream remembers that it overflowed.
    void Append(const CompiledEvent& event)
    {
        if (position >= capacity) {
            overflowed_ = true;
            return;
        }
        records[static_cast<size_t>(position)] = event;
        ++position;
    }
    bool Overflowed() const { return overflowed_; }

    int32_t AddExclusive(const uint8_t* payload, int32_t payloadLength);

    const CompiledEvent& At(int32_t index) const { return records[static_cast<size_t>(index)]; }

    void Clear();

private:
    bool overflowed_ = false;
};

}  // namespace Tessaloop::Core
