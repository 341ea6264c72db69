#include "SongSummary.h"

#include "FormatSongTime.h"

namespace TessaloopPlay {

std::string FormatSummary(const SmfInfoRecord& info)
{
    return "TimeBase:" + std::to_string(info.TimeBase) + "\nTotalTick:" + std::to_string(info.TotalTick) +
           "\nTotalTime:" + TessaloopHost::FormatSongTime(info.TotalTime) +
           "\nFirstNote:" + std::to_string(info.FirstNote) + "\nLastNote:" + std::to_string(info.LastNote) +
           "\nLoopTick:" + std::to_string(info.LoopTick) + "\n";
}

}  // namespace TessaloopPlay
