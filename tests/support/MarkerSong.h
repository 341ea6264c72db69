#pragma once

// A song whose timing is easy to follow on the virtual clock.

#include "SmfBuilder.h"

namespace TslTest {

// One tick a period (time base 100 at 120 beats a minute: 5 ms a tick);
// notes `key` at 0 and `key` + 2 at 100, the loop marker at 100, the end at
// 300: a looping play's first pass ends at 1.5 s, every later one a second
// after.
inline Bytes MarkerSong(int key = 60)
{
    return Smf({Track()
                    .NoteOn(0, 0, key, 100)
                    .NoteOff(100, 0, key)
                    .Control(0, 0, 111, 0)
                    .NoteOn(0, 0, key + 2, 100)
                    .NoteOff(100, 0, key + 2)
                    .End(100)},
               100);
}

}  // namespace TslTest
