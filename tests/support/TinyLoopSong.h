#pragma once

#include "SmfBuilder.h"

namespace TslTest {

// A loop of almost no time: tempo 0 (played as 1 us a quarter) at 96 a
// quarter, a one-tick note on each of ticks 0 to 7 on channel 0 (piano),
// the loop marker at tick 1, the end at tick 8: a pass of 0.07 us.
inline Bytes TinyLoopSong()
{
    Track notes;
    notes.Tempo(0, 0).Program(0, 0, 0);
    for (int tick = 0; tick < 8; ++tick) {
        if (tick == 1) {
            notes.Control(0, 0, 111, 0);
        }
        notes.NoteOn(0, 0, 60 + tick, 100).NoteOff(1, 0, 60 + tick);
    }
    return Smf({notes.End(0)}, 96);
}

}  // namespace TslTest
