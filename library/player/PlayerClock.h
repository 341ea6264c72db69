#pragma once

#include <cstdint>

namespace Tessaloop::Core::WindowsMultimedia {

// Song position of the MIDI-out player: advanced by one 5 ms period times the
// tempo factor per timer period, whatever real time passed.
struct PlayerClock {
    int32_t timeBase = 96;
    double tempo = 500000.0;               // microseconds per quarter note
    double msPerTick = 5.208333333333333;  // tempo / (timeBase x 1000)
    double tempoFactor = 1.0;
    double ticksPerPeriod = 0.96;  // ticks in 5 ms at factor 1
    int32_t eventTick = 0;
    int32_t prevEventTick = 0;
    double timeMs = 0.0;    // the song time reported
    double position = 0.0;  // the playing position in ticks
    double eventTimeMs = 0.0;
    double prevEventTimeMs = 0.0;
    int32_t loopTick = 0;
    int32_t firstNoteTick = 0;
    int32_t lastNoteTick = 0;
    int32_t totalTick = 0;
    double loopTime = 0.0;
    double firstNoteTime = 0.0;
    double lastNoteTime = 0.0;
    double totalTime = 0.0;

    void SetTempo(double microsecondsPerQuarter)
    {
        tempo = microsecondsPerQuarter;
        msPerTick = tempo / static_cast<double>(timeBase * 1000);
        ticksPerPeriod = static_cast<double>(timeBase * 5000) / tempo;
    }
};

}  // namespace Tessaloop::Core::WindowsMultimedia
