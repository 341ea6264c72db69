#pragma once

#include "base/PlayOptions.h"

#include <cstdint>

namespace Tessaloop::Core {

class ISmfController;

enum PlayerState : int32_t {
    StateStopped = 0,
    StatePlaying = 1,
    StatePaused = 2,
};

// The five values a player reports, in the order of the host's status record.
struct PlayerStatus {
    int32_t state = StateStopped;
    int32_t tempo = 0;  // beats per minute of the song, tempo factor not applied
    int32_t tick = 0;
    int32_t time = 0;       // song time in milliseconds
    int32_t loopCount = 0;  // passes through the end since the last Play
};

// A player as the controller drives it.
class IPlayer {
public:
    virtual ~IPlayer() = default;
    [[nodiscard]] virtual int32_t Open(int32_t deviceId, void* window) = 0;
    virtual void Close() = 0;
    [[nodiscard]] virtual int32_t Play(ISmfController* smf, int32_t options, int32_t startTick, int32_t fadeInMs,
                                       int32_t transpose) = 0;
    virtual void Stop(int32_t fadeOutMs) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void GetStatus(PlayerStatus* status) = 0;
    virtual void SetTempo(float factor) = 0;
    virtual void SetMasterVolume(int32_t volume) = 0;
    virtual void SetPitch(int32_t bend) = 0;
    // The server behind the output has gone away: nothing sounds any more.
    virtual bool OutputLost() const { return false; }
    // The status as the host interface tells it: the player's own, unless
    // the player knows more than its status says (the performance: its
    // passes, and the end of a song played once, which its status keeps
    // playing).
    virtual PlayerStatus HostStatus()
    {
        PlayerStatus status;
        GetStatus(&status);
        return status;
    }
};

}  // namespace Tessaloop::Core
