#pragma once

#include "tessaloop/tessaloop.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace Tessaloop::Host {

// Turns what a player's status shows, looked at now and then, into the
// events of the host interface: each pass through a loop's end, a song that
// ended by itself, an output lost. Not thread-safe: its owner's lock guards
// it.
class EventTracker {
public:
    // Events waiting at most; older ones are dropped for newer.
    static constexpr size_t MostWaiting = 1024;

    // A song starts playing (its passes count from `passes`), looping or
    // once, or the host stopped it: neither is an event, and nothing that
    // follows a host's stop is the song's end.
    void Started(int32_t passes, bool looping);
    // The host stopped the song; the player, stopped, shows `passes`: those
    // it made before the stop are told.
    void StoppedByHost(int32_t passes);

    // What the player shows now: its state, its passes so far and whether
    // its output was lost.
    void Look(int32_t state, int32_t passes, bool outputLost);

    bool Empty() const { return waiting_.empty(); }
    // The oldest waiting event; false when none waits.
    bool Take(tsl_event& event);

private:
    void Add(int32_t type, int32_t passes);

    std::deque<tsl_event> waiting_;
    int64_t sequence_ = 0;
    int32_t passes_ = 0;
    bool playing_ = false;  // a song of ours plays (or is paused) as far as we know
    bool looping_ = false;
    bool lostTold_ = false;
};

}  // namespace Tessaloop::Host
