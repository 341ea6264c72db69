#pragma once

#include "PlayerBase.h"
#include "PlayerTimes.h"
#include "base/TimeUnits.h"
#include "device/DirectMusicPortDevice.h"
#include "platform/time/Clock.h"

#include <memory>

namespace Tessaloop::Core::DirectMusicPort {

// Plays a compiled song on the synthesizer port: a playback thread of its own
// wakes every 5 ms, reads the port's latency clock and sends every record
// that falls within the next 60 ms, each stamped with the time it is to
// sound; the port plays it at that time, so a late cycle is not heard.
class Player final : public Tessaloop::Core::Player::PlayerBase {
public:
    // How far ahead records are sent, and the gap left after a reset (100 ns).
    static constexpr ReferenceTime LookAhead = 60 * HundredNanosecondsPerMillisecond;
    static constexpr ReferenceTime ResetGap = HundredNanosecondsPerMillisecond;
    static constexpr int32_t CycleMs = PeriodMs;
    static constexpr ReferenceTime CycleTime = CycleMs * HundredNanosecondsPerMillisecond;
    // Between a stop and the port's release, so the last messages still sound.
    static constexpr int32_t CloseDelayMs = 150;

    // On the process-wide synthesizer objects unless given others.
    explicit Player(Platform::Clock& clock, DirectMusicContextSource contexts = ProcessDirectMusicContext());
    ~Player() override;

    // IPlayer
    [[nodiscard]] int32_t Open(int32_t deviceId, void* window) override;
    void Close() override;

    // One cycle of the playback thread; false when the thread is to leave.
    bool Cycle();

    bool OutputLost() const override;

private:
    // The song's instruments, from the port's collections.
    void DownloadInstruments(const SmfDocument& document) override;
    // A GS Reset unless the last stop sent one, and a millisecond after it.
    void SendStartReset() override;
    int32_t StartPlayback() override;
    void HaltPlayback() override;
    // A GS Reset, which ends every note: no all-notes-off is needed.
    void SendStopMessages() override;

    // True when the piece has ended (and is not looped).
    bool ScheduleAhead();
    void ReadNow();
    void StartFromNow();
    void UpdateStatus();
    void TakeTempoFactor();
    void SendGsReset();
    void SendToAllChannels(int32_t controller, int32_t value);

    PlayerTimes times_;
    Device device_;
    std::unique_ptr<Platform::CyclingThread> thread_;
};

}  // namespace Tessaloop::Core::DirectMusicPort
