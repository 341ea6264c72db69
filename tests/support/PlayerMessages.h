#pragma once

// What the MIDI-out player sends around a song, as a peer receives it: for
// the end-to-end tests that check every byte a MIDI port got.

#include <cstdint>
#include <vector>

namespace TslTest {

using Message = std::vector<uint8_t>;

inline const Message GmSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// One controller message on each of the 16 channels, channel 1 first.
inline std::vector<Message> AllChannels(uint8_t controller, uint8_t value)
{
    std::vector<Message> messages;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), controller, value});
    }
    return messages;
}

// Before a song played with the wide bend range: the reset, the bend range
// of 12 semitones (RPN 0) and the volume 100 on every channel.
inline std::vector<Message> StartUpWithWideBend()
{
    std::vector<Message> messages{GmSystemOn};
    for (uint8_t channel = 0; channel < 16; ++channel) {
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), 101, 0});
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), 100, 0});
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), 6, 12});
    }
    const std::vector<Message> volumes = AllChannels(7, 100);
    messages.insert(messages.end(), volumes.begin(), volumes.end());
    return messages;
}

// After a stop: all notes off on every channel, and the reset.
inline std::vector<Message> StopMessages()
{
    std::vector<Message> messages = AllChannels(123, 0);
    messages.push_back(GmSystemOn);
    return messages;
}

}  // namespace TslTest
