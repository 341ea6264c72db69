#pragma once

#include "IPlayer.h"
#include "device/DirectMusicContext.h"

#include <cstdint>

namespace Tessaloop::Core::DirectMusicPerformance {

// Plays whole files on the synthesizer performance: the song goes to it as a
// segment with its start point, loop points and repeats, and the performance
// plays it by itself. No thread, no device and no compiled stream of its own.
class Player final : public IPlayer {
public:
    // On the process-wide synthesizer objects unless given others.
    explicit Player(DirectMusicContextSource contexts = ProcessDirectMusicContext()) : contexts_(std::move(contexts)) {}
    ~Player() override;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    [[nodiscard]] int32_t Open(int32_t deviceId, void* window) override;
    void Close() override;
    [[nodiscard]] int32_t Play(ISmfController* smf, int32_t options, int32_t startTick, int32_t fadeInMs,
                               int32_t transpose) override;
    void Stop(int32_t fadeOutMs) override;
    void Pause() override;
    void Resume() override;
    void GetStatus(PlayerStatus* status) override;
    void SetTempo(float factor) override;
    void SetMasterVolume(int32_t volume) override;
    void SetPitch(int32_t bend) override;
    bool OutputLost() const override;
    // Its passes through the loop's end, and stopped once a song played
    // once has played to its end.
    PlayerStatus HostStatus() override;

private:
    PerformanceContext* Context() const;

    DirectMusicContextSource contexts_;
    bool opened_ = false;
};

}  // namespace Tessaloop::Core::DirectMusicPerformance
