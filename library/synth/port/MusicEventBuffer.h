#pragma once

#include "platform/directmusic/DirectMusic.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tessaloop::Core::Synth {

// A music buffer of the synthesizer port: time-stamped events in storage of
// the buffer's size, made once. Each event takes EventBytes(its message's
// length): a 20-byte header (the event's length, channel group, time and
// kind) and the message, rounded up to 8 bytes, so that a buffer holds what
// the original platform's buffer of that size holds. Packing allocates
// nothing.
class MusicEventBuffer final : public Platform::DirectMusic::MusicBuffer {
public:
    // Larger buffers are refused (CreateMusicBuffer gives null): no caller
    // needs more than a few messages at a time.
    static constexpr uint32_t MaxCapacity = 1u << 20;

    // Null when `capacity` is above MaxCapacity.
    static std::unique_ptr<MusicEventBuffer> Create(uint32_t capacity);

    // Fails when the event does not fit.
    bool PackStructured(Platform::DirectMusic::ReferenceTime time, uint32_t channelGroup, uint32_t message) override;
    // Fails when the event does not fit or the bytes do not run from F0 to F7.
    bool PackUnstructured(Platform::DirectMusic::ReferenceTime time, uint32_t channelGroup, uint32_t length,
                          const uint8_t* bytes) override;
    bool Flush() override;

    struct Event {
        Platform::DirectMusic::ReferenceTime time = 0;
        uint32_t channelGroup = 0;
        bool structured = false;  // a channel message of 3 bytes (status, data, data)
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
    };

    uint32_t Capacity() const { return static_cast<uint32_t>(storage_.size()); }
    uint32_t UsedBytes() const { return used_; }

    // Calls `visit(const Event&)` for every event, in the order packed.
    template <typename Visit> void ForEach(Visit&& visit) const
    {
        for (uint32_t offset = 0; offset < used_;) {
            const Event event = EventAt(offset);
            visit(event);
            offset += Platform::DirectMusic::EventBytes(event.length);
        }
    }

private:
    explicit MusicEventBuffer(uint32_t capacity) : storage_(capacity) {}

    bool Append(Platform::DirectMusic::ReferenceTime time, uint32_t channelGroup, bool structured, const uint8_t* bytes,
                uint32_t length);
    Event EventAt(uint32_t offset) const;

    std::vector<uint8_t> storage_;
    uint32_t used_ = 0;
};

}  // namespace Tessaloop::Core::Synth
