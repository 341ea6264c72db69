#pragma once

#include "SegmentSong.h"
#include "base/MidiNumbers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tessaloop::Core::Synth {

// One message the performance sends before the first event at a point, to
// make the synthesizer sound as the song does there.
struct ChaseMessage {
    uint8_t status = 0;  // a channel message, or F0 for one of the song's exclusive messages
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint32_t offset = 0;  // exclusive messages: their bytes in the song
    uint32_t length = 0;
    friend bool operator==(const ChaseMessage&, const ChaseMessage&) = default;
};

// What makes the synthesizer sound as a song does at a point: for every
// channel, each setting the song makes anywhere (program with its bank,
// controllers, registered and non-registered parameters, pitch bend, channel
// pressure) at its value there, or at the synthesizer's initial value
// (General MIDI's, as FluidSynth has them) where the song has not set it
// yet. Settings the song never makes are left alone.
class SegmentChase {
public:
    explicit SegmentChase(const SegmentSong& song);
    ~SegmentChase();
    SegmentChase(SegmentChase&&) noexcept;
    SegmentChase& operator=(SegmentChase&&) noexcept;

    // The messages for the point just before event `eventIndex` of `song`
    // (the song this chase was made for). With `exclusives`, every exclusive
    // message before the point first, in order (a reset among them resets the
    // settings the walk has seen, as it does the synthesizer's).
    std::vector<ChaseMessage> Before(const SegmentSong& song, size_t eventIndex, bool exclusives) const;

private:
    // What the song sets, anywhere, channel by channel.
    struct Touched;
    std::unique_ptr<const Touched> touched_;
};

}  // namespace Tessaloop::Core::Synth
