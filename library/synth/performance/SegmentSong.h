#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Tessaloop::Core::Synth {

// A song as the synthesizer performance plays it: every event of the file in
// the order it is played (ticks ascending; at one tick a lower track first,
// file order within a track), nothing filtered.
struct SegmentEvent {
    enum class Kind : uint8_t {
        Channel,    // status, data1, data2 (data2 unused for two-byte messages)
        Exclusive,  // bytes [offset, offset + length) of the song's exclusive bytes, F0 through F7
        Tempo,      // microseconds per quarter note in `tempo`
    };
    int32_t tick = 0;
    Kind kind = Kind::Channel;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    int32_t tempo = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct SegmentSong {
    int32_t timeBase = 0;   // ticks per quarter note; 0 is possible and must not be divided by
    int32_t totalTick = 0;  // the end of the longest track
    std::vector<SegmentEvent> events;
    std::vector<uint8_t> exclusiveBytes;
};

// Reads a Standard MIDI File into a song; null when the bytes are not one
// the library's reader takes. Given to the performance by whoever wires the
// library together, since reading files is not the synthesizer's business.
using SegmentReader = std::function<std::shared_ptr<const SegmentSong>(const uint8_t* data, int64_t size)>;

}  // namespace Tessaloop::Core::Synth
