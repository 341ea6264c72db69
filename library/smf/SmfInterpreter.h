#pragma once

#include "SmfTrack.h"

#include <cstdint>
#include <vector>

namespace Tessaloop::Core {

class SmfDocument;

// Base of the per-kind executors of an interpreter. `Core` is the interface
// the interpreter shows its executors.
template <typename Core> class SmfEventExecutor {
public:
    virtual ~SmfEventExecutor() = default;
    virtual void Execute(const SmfTrack& track, Core& core) = 0;
};

// Walks all tracks of a document at once, in time order, decoding each event
// in place and dispatching it. At equal ticks a lower track comes first;
// within a track, file order holds.
class SmfInterpreter {
public:
    virtual ~SmfInterpreter() = default;
    SmfInterpreter() = default;
    SmfInterpreter(const SmfInterpreter&) = delete;
    SmfInterpreter& operator=(const SmfInterpreter&) = delete;

    virtual void Attach(SmfDocument& document);
    virtual void Reset();
    virtual void AdvanceTo(int32_t tick) = 0;
    virtual void Dispatch(const SmfTrack& track) = 0;

    // The smallest next tick of the unfinished tracks, or -1.
    int32_t NextTick() const;
    // Runs the merge to the end: Ok, or MalformedSmf from the decoder.
    [[nodiscard]] int32_t Interpret();

    // Ticks at or beyond this value take no part in the interpretation.
    static constexpr int32_t TickLimit = 0x70000000;

protected:
    struct TrackCursor {
        SmfTrack* track = nullptr;
        int32_t finished = 0;
        int32_t nextTick = 0;
    };

    SmfDocument* document_ = nullptr;
    int32_t trackCount_ = 0;
    std::vector<TrackCursor> cursors_;
};

}  // namespace Tessaloop::Core
