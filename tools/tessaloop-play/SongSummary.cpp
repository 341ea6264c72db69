/*
 * Turns a filled-in summary into the text printed on standard output, with ticks as plain numbers
 * and the length through the shared time formatter.
 */
#include "SongSummary.h"

#include "FormatSongTime.h"

#include <algorithm>

namespace TessaloopPlay {

std::string FormatSummary(const tsl_song_summary& summary)
{
    // A negative loop_tick, such as -1, prints as 0.
    return "TimeBase:" + std::to_string(summary.time_base) + "\nTotalTick:" + std::to_string(summary.total_ticks) +
           "\nTotalTime:" + TessaloopHost::FormatSongTime(summary.total_ms) +
           "\nFirstNote:" + std::to_string(summary.first_note_tick) +
           "\nLastNote:" + std::to_string(summary.last_note_tick) +
           "\nLoopTick:" + std::to_string(std::max(summary.loop_tick, 0)) + "\n";
}

}  // namespace TessaloopPlay
