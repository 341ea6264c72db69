/*
 * Drives VolumeControl against a probe device and checks the controller-7 values that reach each
 * channel. A channel's value is the sum of its own volume and offsets such as the master volume
 * and the fade, held to 0..127. Fades advance 5 ms for each FadeStep call, so the tests count
 * steps instead of waiting.
 */
#include "player/VolumeControl.h"
#include "device/IDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace Tessaloop::Core::Player {
namespace {

// Keeps the last controller-7 value sent per channel and counts sends.
class VolumeProbe final : public IDevice {
public:
    void SendLongMessage(const uint8_t*, int32_t) override {}
    void SendShortMessage(int32_t status, int32_t data1, int32_t data2) override
    {
        // The high nibble 0xB0 is a control change; the low nibble is the channel, so the index
        // stays within the 16 slots.
        if ((status & 0xF0) == 0xB0 && data1 == 7) {
            values[static_cast<size_t>(status & 0x0F)] = data2;
            ++sends;
        }
    }
    std::array<int32_t, 16> values{};
    int sends = 0;
};

TEST(VolumeControl, ValueIsTheClampedSumOfTheOffsets)
{
    // Declared before the control that sends to it, so it is destroyed after it.
    VolumeProbe probe;
    VolumeControl volume(probe);
    volume.InitVolumes(true, 90);  // 100 + 37
    EXPECT_EQ(probe.values[0], 127);
    volume.SetMasterVolume(-127);
    volume.InitVolumes(false, 100);
    EXPECT_EQ(probe.values[15], 0);
    volume.SetMasterVolume(-10);
    volume.SetChannelVolume(3, 50);
    volume.SendChannelVolume(3);
    // 50 - 10 = 40: the 37 of the first InitVolumes is gone, or this would be 77.
    EXPECT_EQ(probe.values[3], 40);
}

TEST(VolumeControl, FadeOutDuringAFadeInContinuesFromTheSameLevel)
{
    VolumeProbe probe;
    VolumeControl volume(probe);
    volume.StartFadeIn(2000);
    volume.InitVolumes(false, 100);
    for (int step = 0; step < 200; ++step) {  // 1000 ms: halfway
        volume.FadeStep();
    }
    const int32_t halfway = probe.values[0];
    // 127000 / 2000 truncates to 63, so the attenuation is -64 and the level 36.
    EXPECT_EQ(halfway, 100 + (1000 * 127 / 2000 - 127));
    volume.StartFadeOut(1000);  // position 500 of 1000
    EXPECT_EQ(volume.State(), FadeOut);
    volume.FadeStep();
    EXPECT_EQ(probe.values[0], 100 + (495 * 127 / 1000 - 127));
}

TEST(VolumeControl, FadeOutSendsOnlyChangesAndFinishesBelowZero)
{
    VolumeProbe probe;
    VolumeControl volume(probe);
    volume.InitVolumes(false, 100);
    volume.StartFadeOut(1000);
    probe.sends = 0;
    int steps = 0;
    bool finished = false;
    std::vector<int32_t> levels;
    // The bound on steps ends the loop even if the fade never reports its end.
    while (!finished && steps < 1000) {
        const int before = probe.sends;
        finished = volume.FadeStep();
        ++steps;
        if (probe.sends != before) {
            EXPECT_EQ(probe.sends - before, 16);  // all channels at once
            levels.push_back(probe.values[0]);
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(steps, 201);  // 1000 - 5 x 201 < 0
    // 201 steps, but the attenuation changes only 127 times: once per unit
    // from -1 to -127.
    EXPECT_EQ(levels.size(), 127u);
    // Zero is reached at the 100th change; the other 27 still send a clamped 0, because sending
    // follows the attenuation and not the resulting value.
    EXPECT_EQ(levels.back(), 0);
    EXPECT_TRUE(std::is_sorted(levels.rbegin(), levels.rend()));
    EXPECT_EQ(volume.State(), FadeNone);
}

TEST(VolumeControl, SendVolumesMutesOrRestores)
{
    VolumeProbe probe;
    VolumeControl volume(probe);
    volume.InitVolumes(false, 100);
    volume.SendVolumes(true);
    EXPECT_EQ(probe.values, (std::array<int32_t, 16>{}));
    volume.SendVolumes(false);
    // Muting leaves the stored volumes alone, so 100 comes back.
    EXPECT_EQ(probe.values[7], 100);
}

}  // namespace
}  // namespace Tessaloop::Core::Player
