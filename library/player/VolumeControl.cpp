/*
 * Works out the volume each channel should have and sends it as controller 7. Setters only store
 * their part; a changed master volume or fade level also sets dirty_, and the next FadeStep sends
 * all channels once, however many changes came before. lock_ covers the course of the fade, while
 * the master volume and fade offset are atomics, so ChannelValue reads them without the lock.
 */
#include "VolumeControl.h"

#include "base/MidiNumbers.h"
#include "device/IDevice.h"

#include <algorithm>

namespace Tessaloop::Core::Player {

void VolumeControl::StartFadeIn(int32_t lengthMs)
{
    const std::lock_guard guard(lock_);
    if (lengthMs > 0) {
        fadeLength_ = lengthMs;
        fadePosition_ = 0;
        // Set at once, so a volume sent before the first step already has the full attenuation.
        fadeOffset_ = -127;
        fadeState_ = FadeIn;
    } else {
        fadeOffset_ = 0;
        fadeState_ = FadeNone;
    }
}

void VolumeControl::StartFadeOut(int32_t lengthMs)
{
    const std::lock_guard guard(lock_);
    if (fadeState_ == FadeNone) {
        fadePosition_ = fadeLength_ = lengthMs;
    } else {
        // Rescales the position so the level does not jump: 400 of 1000 ms becomes 200 of 500 ms,
        // offset -77 in both. The product is 64-bit to avoid overflow.
        fadePosition_ = static_cast<int32_t>(static_cast<int64_t>(fadePosition_) * lengthMs / fadeLength_);
        fadeLength_ = lengthMs;
    }
    fadeState_ = FadeOut;
}

bool VolumeControl::FadeStep()
{
    bool finished = false;
    {
        const std::lock_guard guard(lock_);
        if (fadeState_ != FadeNone) {
            fadePosition_ += fadeState_ == FadeIn ? 5 : -5;
            // Halfway through 1000 ms this gives 63 - 127 = -64.
            int32_t offset = static_cast<int32_t>(static_cast<int64_t>(fadePosition_) * 127 / fadeLength_) - 127;
            // A fade-in may step past its length: 15 of 12 ms would give +31.
            offset = std::min(offset, 0);
            fadeOffset_ = offset;
            if (offset != lastFadeOffset_) {
                dirty_ = true;
                lastFadeOffset_ = offset;
            }
            if (fadeState_ == FadeIn && fadePosition_ >= fadeLength_) {
                fadeState_ = FadeNone;
            } else if (fadeState_ == FadeOut && fadePosition_ < 0) {
                fadeState_ = FadeNone;
                finished = true;
            }
        }
    }
    // Cleared before sending, so a change arriving meanwhile is sent next period.
    if (dirty_.exchange(false)) {
        SendVolumes(false);
    }
    return finished;
}

void VolumeControl::InitVolumes(bool normalize, int32_t maxVolume)
{
    // With a maximum of 100 every channel is raised by 27.
    normalizeOffset_ = normalize ? 127 - maxVolume : 0;
    for (int32_t channel = 0; channel < Midi::ChannelCount; ++channel) {
        channelVolume_[static_cast<size_t>(channel)] = Midi::DefaultChannelVolume;
        SendChannelVolume(channel);
    }
    dirty_ = false;
}

void VolumeControl::SetChannelVolume(int32_t channel, int32_t value)
{
    // Stores only; sending is left to the caller.
    channelVolume_[static_cast<size_t>(channel & Midi::ChannelMask)] = value;
}

int32_t VolumeControl::ChannelValue(int32_t channel) const
{
    const int32_t value = channelVolume_[static_cast<size_t>(channel & Midi::ChannelMask)] + masterVolume_.load() +
                          normalizeOffset_ + fadeOffset_.load();
    return std::clamp(value, 0, 127);
}

void VolumeControl::SendChannelVolume(int32_t channel)
{
    device_.SendShortMessage(Midi::ChannelStatus(Midi::ControlChange, channel), Midi::ChannelVolume,
                             ChannelValue(channel));
}

void VolumeControl::SendVolumes(bool mute)
{
    for (int32_t channel = 0; channel < Midi::ChannelCount; ++channel) {
        device_.SendShortMessage(Midi::ChannelStatus(Midi::ControlChange, channel), Midi::ChannelVolume,
                                 mute ? 0 : ChannelValue(channel));
    }
}

void VolumeControl::SetMasterVolume(int32_t volume)
{
    masterVolume_ = volume;
    dirty_ = true;
}

FadeState VolumeControl::State() const
{
    const std::lock_guard guard(lock_);
    return fadeState_;
}

}  // namespace Tessaloop::Core::Player
