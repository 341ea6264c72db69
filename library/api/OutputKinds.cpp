/*
 * Turns a device id into a row of a fixed table, which says how to make that output's player and
 * how it takes a master volume. A controller finds the row with OutputKindOf, calls its
 * createPlayer, and sends later volumes through the same row's MasterVolume. The factories share
 * one signature so that each fits the table's function pointer, and leave unnamed an argument
 * their player has no use for. The rows are constant and last as long as the program, so a caller
 * may keep a pointer to one.
 */
#include "OutputKinds.h"

#include "device/DeviceIds.h"
#include "platform/directmusic/MasterVolume.h"
#include "player/DirectMusicPerformancePlayer.h"
#include "player/DirectMusicPortPlayer.h"
#include "player/WindowsMultimediaPlayer.h"

#include <algorithm>
#include <array>

namespace Tessaloop::Core {
namespace {

// Steps on a channel's volume: from silence up to the song's own.
constexpr VolumeRange ChannelStepRange{-127, 0};

std::unique_ptr<IPlayer> PortPlayer(PlatformServices& platform, const DirectMusicContextSource& contexts)
{
    return std::make_unique<DirectMusicPort::Player>(platform.GetClock(), contexts);
}

std::unique_ptr<IPlayer> PerformancePlayer(PlatformServices& /*platform*/, const DirectMusicContextSource& contexts)
{
    return std::make_unique<DirectMusicPerformance::Player>(contexts);
}

std::unique_ptr<IPlayer> MidiOutPlayer(PlatformServices& platform, const DirectMusicContextSource& /*contexts*/)
{
    return std::make_unique<WindowsMultimedia::Player>(platform.GetClock(), platform.MidiOutDevices());
}

const std::array<OutputKind, 4>& Table()
{
    // The search takes the first match, and the row without an id matches whatever reaches it, so
    // it has to stay last: a row placed after it would never be found.
    static const std::array<OutputKind, 4> kinds = {{
        // id, name, player, volume, queues ahead, reports its end, takes collections
        {DeviceDirectMusicPort, OutputName(DeviceDirectMusicPort), &PortPlayer, VolumeUnit::ChannelSteps, true, true,
         true},
        {DeviceDirectMusicPerformance, OutputName(DeviceDirectMusicPerformance), &PerformancePlayer,
         VolumeUnit::HundredthsOfDecibel, false, false, false},
        {MidiMapperId, OutputName(MidiMapperId), &MidiOutPlayer, VolumeUnit::ChannelSteps, false, true, false},
        {std::nullopt, OutputName(BuiltInSynthesizerId), &MidiOutPlayer, VolumeUnit::ChannelSteps, false, true, false},
    }};
    return kinds;
}

}  // namespace

VolumeRange VolumeRangeOf(VolumeUnit unit)
{
    if (unit == VolumeUnit::ChannelSteps) {
        return ChannelStepRange;
    }
    return {Platform::DirectMusic::QuietestMasterVolume, Platform::DirectMusic::LoudestMasterVolume};
}

// Steps are clamped here; the performance clamps its volume itself.
int32_t OutputKind::MasterVolume(int32_t volume) const
{
    // In channel steps 20 becomes 0 and -200 becomes -127; in hundredths of a decibel 300 stays
    // 300.
    return volumeUnit == VolumeUnit::ChannelSteps
               ? std::clamp(volume, ChannelStepRange.quietest, ChannelStepRange.loudest)
               : volume;
}

std::span<const OutputKind> OutputKinds()
{
    return Table();
}

const OutputKind& OutputKindOf(int32_t deviceId)
{
    const auto& kinds = Table();
    // The test for a missing id comes first, so an empty optional is never read.
    const auto found = std::find_if(kinds.begin(), kinds.end(),
                                    [deviceId](const OutputKind& kind) { return !kind.id || *kind.id == deviceId; });
    return *found;  // the last kind takes every id
}

}  // namespace Tessaloop::Core
