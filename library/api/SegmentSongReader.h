#pragma once

#include "synth/performance/SegmentSong.h"

#include <cstdint>
#include <memory>

namespace Tessaloop::Core {

// Reads a Standard MIDI File with the library's own reader into the song the
// synthesizer performance plays: every channel message, every system-exclusive
// message the reader keeps (payloads under 100 bytes) and every tempo, in the
// order the tracks are merged. Null when the reader refuses the bytes, and
// for a time base of 0, which gives the music no time at all.
std::shared_ptr<const Synth::SegmentSong> ReadSegmentSong(const uint8_t* data, int64_t size);

}  // namespace Tessaloop::Core
