#include "SongSummary.h"

#include <cstdio>

namespace TessaloopPlay {

std::string FormatSongTime(int32_t milliseconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%dm%2ds%3d", milliseconds / 60000, (milliseconds / 1000) % 60,
                  milliseconds % 1000);
    return text;
}

std::string FormatSummary(const SmfInfoRecord& info)
{
    return "TimeBase:" + std::to_string(info.TimeBase) + "\nTotalTick:" + std::to_string(info.TotalTick) +
           "\nTotalTime:" + FormatSongTime(info.TotalTime) + "\nFirstNote:" + std::to_string(info.FirstNote) +
           "\nLastNote:" + std::to_string(info.LastNote) + "\nLoopTick:" + std::to_string(info.LoopTick) + "\n";
}

}  // namespace TessaloopPlay
