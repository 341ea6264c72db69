#pragma once

#include "smf/CompiledStream.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Tessaloop::Core {

class IDevice;

// What a player's event executors may do; called only on the playback
// context (or by Play before that starts).
class IPlayerCore {
public:
    virtual IDevice& GetDevice() = 0;
    virtual void OnDeltaTime(int32_t ticks) = 0;
    virtual void OnMusicEnd() = 0;
    virtual void OnTempo(int32_t microsecondsPerQuarter) = 0;
    virtual void OnVolume(int32_t channel, int32_t value) = 0;
    virtual void OnPitchBend(int32_t channel, int32_t value) = 0;
    virtual void OnExclusive(const CompiledEvent& event) = 0;
    virtual void StoreSeekEvent(CompiledOpcode opcode, int32_t channel, int32_t number, const CompiledEvent& event) = 0;
    virtual int32_t TransposeNote(int32_t note, int32_t channel) = 0;

protected:
    ~IPlayerCore() = default;
};

namespace Player {

// Runs one compiled record.
class CodeEventExecutor {
public:
    virtual ~CodeEventExecutor() = default;
    virtual void Execute(const CompiledEvent& event, IPlayerCore& core) = 0;
};

using ExecutorTable = std::array<std::unique_ptr<CodeEventExecutor>, CompiledOpcodeCount>;

// The table used while the music sounds, and the one used to fast-forward to
// a start tick without sounding notes.
ExecutorTable BuildPlayingTable();
ExecutorTable BuildSeekingTable();

}  // namespace Player
}  // namespace Tessaloop::Core
