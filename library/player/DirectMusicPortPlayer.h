#pragma once

#include "PlayerBase.h"
#include "PlayerTimes.h"
#include "device/DirectMusicPortDevice.h"
#include "platform/time/Clock.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Tessaloop::Core::DirectMusicPort {

// Plays a compiled song on the synthesizer port: a playback thread of its own
// wakes every 5 ms, reads the port's latency clock and sends every record
// that falls within the next 60 ms, each stamped with the time it is to
// sound; the port plays it at that time, so a late cycle is not heard.
class Player final : public Tessaloop::Core::Player::PlayerBase {
public:
    // How far ahead records are sent, and the gap left after a reset (100 ns).
    static constexpr ReferenceTime LookAhead = 600'000;
    static constexpr ReferenceTime ResetGap = 10'000;
    static constexpr int32_t CycleMs = 5;
    static constexpr ReferenceTime CycleTime = 50'000;
    // Between a stop and the port's release, so the last messages still sound.
    static constexpr int32_t CloseDelayMs = 150;

    explicit Player(Platform::Clock& clock);
    ~Player() override;

    // IPlayer
    [[nodiscard]] int32_t Open(int32_t deviceId, void* window) override;
    void Close() override;
    [[nodiscard]] int32_t Play(ISmfController* smf, int32_t options, int32_t startTick, int32_t fadeInMs,
                               int32_t transpose) override;
    void Stop(int32_t fadeOutMs) override;
    void Pause() override;
    void Resume() override;
    void GetStatus(PlayerStatus* status) override;
    void SetTempo(float factor) override;

    // IPlayerCore
    void OnDeltaTime(int32_t ticks) override;
    void OnTempo(int32_t microsecondsPerQuarter) override;

    // One cycle of the playback thread; false when the thread is to leave.
    bool Cycle();

private:
    void Prepare(SmfDocument& document) override;
    void Rewind() override;
    int32_t EventTick() const override { return times_.events.Tick(); }
    void SetSeeking(bool seeking) override { times_.seeking = seeking; }
    // Seeking and skipping leave the stamps where they are: the records up
    // to the start sound at the start time.
    void AdjustClockAfterSeek(int32_t /*target*/) override {}
    void AdjustClockAfterSkip() override {}
    // The stamps run on across a loop, so the next pass follows the end
    // without a gap and nothing is left over to carry.
    SongTime Overshoot() const override { return 0; }
    void CarryOvershoot(SongTime /*overshoot*/) override {}
    void JumpClockToLoop() override;

    // True when the piece has ended (and is not looped).
    bool ScheduleAhead();
    void ReadNow();
    void StartFromNow();
    void UpdateStatus();
    void TakeTempoFactor();
    void SendGsReset();
    void SendToAllChannels(int32_t controller, int32_t value);
    void StartThread();
    void JoinThread();
    // Ends playback: the state, the compiled stream and, when asked, a reset
    // that ends every note.
    void FinishStop(bool sendReset);

    Platform::Clock& clock_;
    PlayerTimes times_;
    Device device_;
    std::unique_ptr<Platform::CyclingThread> thread_;
    std::atomic<TempoFactor> tempoFactor_{TempoFactor()};

    mutable std::mutex statusLock_;
    PlayerStatus status_;  // guarded by statusLock_
};

}  // namespace Tessaloop::Core::DirectMusicPort
