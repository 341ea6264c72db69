#include "SongSummary.h"

#include <cstdio>

namespace TessaloopPlay {

std::string FormatSongTime(int64_t milliseconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60000),
                  static_cast<long long>((milliseconds / 1000) % 60), static_cast<long long>(milliseconds % 1000));
    return text;
}

std::string FormatSummary(const SmfInfoRecord& info)
{
    return "TimeBase:" + std::to_string(info.TimeBase) + "\nTotalTick:" + std::to_string(info.TotalTick) +
           "\nTotalTime:" + FormatSongTime(info.TotalTime) + "\nFirstNote:" + std::to_string(info.FirstNote) +
           "\nLastNote:" + std::to_string(info.LastNote) + "\nLoopTick:" + std::to_string(info.LoopTick) + "\n";
}

}  // namespace TessaloopPlay
