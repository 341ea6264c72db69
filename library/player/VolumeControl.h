#pragma once

#include "base/MidiNumbers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace Tessaloop::Core {

class IDevice;

namespace Player {

enum FadeState : int32_t {
    FadeNone = 0,
    FadeIn = 1,
    FadeOut = 2,
};

// Channel volumes and what is added to them: the master volume, the
// normalisation offset and the fade's attenuation. The value sent for channel
// c is clamp(channelVolume[c] + master + normalise + fade, 0, 127).
class VolumeControl {
public:
    explicit VolumeControl(IDevice& device) : device_(device) {}

    void StartFadeIn(int32_t lengthMs);
    // From the host while playing: turns a fade in progress into a fade-out
    // from its current level.
    void StartFadeOut(int32_t lengthMs);
    // One 5 ms period of the fade, then any volume changes that are due.
    // True on the step that finishes a fade-out.
    bool FadeStep();

    // Every channel back to 100, sent.
    void InitVolumes(bool normalize, int32_t maxVolume);
    void SetChannelVolume(int32_t channel, int32_t value);
    void SendChannelVolume(int32_t channel);
    // Controller 7 on every channel: 0 when muted, else the computed value.
    void SendVolumes(bool mute);

    void SetMasterVolume(int32_t volume);
    int32_t ChannelValue(int32_t channel) const;
    FadeState State() const;

private:
    IDevice& device_;
    FadeState fadeState_ = FadeNone;                           // guarded by lock_
    std::array<int32_t, Midi::ChannelCount> channelVolume_{};  // playback context only
    std::atomic<int32_t> masterVolume_{0};
    int32_t normalizeOffset_ = 0;
    std::atomic<bool> dirty_{false};
    int32_t fadePosition_ = 0;  // guarded by lock_
    int32_t fadeLength_ = 0;    // guarded by lock_
    std::atomic<int32_t> fadeOffset_{0};
    int32_t lastFadeOffset_ = 0;  // guarded by lock_
    mutable std::mutex lock_;
};

}  // namespace Player
}  // namespace Tessaloop::Core
