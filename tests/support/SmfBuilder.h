#pragma once

// Builds Standard MIDI File bytes in memory for tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace TslTest {

using Bytes = std::vector<uint8_t>;

inline Bytes Vlq(uint32_t value)
{
    Bytes out{static_cast<uint8_t>(value & 0x7F)};
    while ((value >>= 7) != 0) {
        out.insert(out.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
    }
    return out;
}

inline void Append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

inline void AppendBig(Bytes& to, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        to.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// The event bytes of one track. Every event is written with its delta time
// from the previous event.
class Track {
public:
    Track& Raw(std::initializer_list<int> bytes)
    {
        for (int b : bytes) {
            data.push_back(static_cast<uint8_t>(b));
        }
        return *this;
    }
    Track& RawBytes(const Bytes& bytes)
    {
        Append(data, bytes);
        return *this;
    }
    Track& Event(uint32_t delta, std::initializer_list<int> bytes)
    {
        Append(data, Vlq(delta));
        return Raw(bytes);
    }
    Track& NoteOn(uint32_t delta, int channel, int key, int velocity)
    {
        return Event(delta, {0x90 | channel, key, velocity});
    }
    Track& NoteOff(uint32_t delta, int channel, int key, int velocity = 0)
    {
        return Event(delta, {0x80 | channel, key, velocity});
    }
    Track& Control(uint32_t delta, int channel, int controller, int value)
    {
        return Event(delta, {0xB0 | channel, controller, value});
    }
    Track& Program(uint32_t delta, int channel, int program) { return Event(delta, {0xC0 | channel, program}); }
    Track& Tempo(uint32_t delta, uint32_t microsecondsPerQuarter)
    {
        return Event(delta, {0xFF, 0x51, 0x03, static_cast<int>((microsecondsPerQuarter >> 16) & 0xFF),
                             static_cast<int>((microsecondsPerQuarter >> 8) & 0xFF),
                             static_cast<int>(microsecondsPerQuarter & 0xFF)});
    }
    // Meta event 58 with all four bytes: nn, dd (the denominator's power of
    // two), cc, bb.
    Track& TimeSignature(uint32_t delta, int numerator, int denominatorPower, int clocksPerClick = 24,
                         int thirtySecondsPerQuarter = 8)
    {
        return Event(delta, {0xFF, 0x58, 0x04, numerator, denominatorPower, clocksPerClick, thirtySecondsPerQuarter});
    }
    // F0, the length, then the payload (which should end with F7).
    Track& Exclusive(uint32_t delta, const Bytes& payload)
    {
        Append(data, Vlq(delta));
        data.push_back(0xF0);
        Append(data, Vlq(static_cast<uint32_t>(payload.size())));
        Append(data, payload);
        return *this;
    }
    Track& End(uint32_t delta = 0) { return Event(delta, {0xFF, 0x2F, 0x00}); }

    Bytes data;
};

// A whole file: the header chunk and one MTrk chunk per track.
inline Bytes Smf(const std::vector<Track>& tracks, int division = 480, int format = -1)
{
    Bytes out{'M', 'T', 'h', 'd'};
    AppendBig(out, 6, 4);
    AppendBig(out, static_cast<uint32_t>(format >= 0 ? format : (tracks.size() > 1 ? 1 : 0)), 2);
    AppendBig(out, static_cast<uint32_t>(tracks.size()), 2);
    AppendBig(out, static_cast<uint32_t>(division), 2);
    for (const Track& track : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        AppendBig(out, static_cast<uint32_t>(track.data.size()), 4);
        Append(out, track.data);
    }
    return out;
}

// A one-track song: a note at `firstNote`, held for a quarter, ending at `end`.
inline Bytes SimpleSong(int division = 480, uint32_t firstNote = 0, uint32_t end = 1920)
{
    Track track;
    track.NoteOn(firstNote, 0, 60, 100).NoteOff(static_cast<uint32_t>(division), 0, 60);
    track.End(end - firstNote - static_cast<uint32_t>(division));
    return Smf({track}, division);
}

}  // namespace TslTest
