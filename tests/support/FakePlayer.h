/*
 * Turns calls into lines of text in a PlayerLog, which the test shares and can read back in order.
 * Through the same log the test chooses what Open and Play return and what GetStatus reports;
 * GetStatus itself adds no line. Play remembers the controller without owning it, so the
 * controller must live until Stop has looked at its document.
 */
#pragma once

// A player that records every call the controller makes, for tests of the
// controller's own logic.

#include "base/ResultCode.h"
#include "compile/SmfController.h"
#include "player/IPlayer.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace TslTest {

// Shared with the test, so that the destroy line can still be read once the player is gone.
struct PlayerLog {
    std::vector<std::string> calls;
    int32_t openResult = 0;
    int32_t playResult = 0;
    Tessaloop::Core::PlayerStatus status;
};

class FakePlayer final : public Tessaloop::Core::IPlayer {
public:
    explicit FakePlayer(std::shared_ptr<PlayerLog> log) : log_(std::move(log)) {}
    ~FakePlayer() override { Record("destroy"); }

    int32_t Open(int32_t deviceId, void*) override
    {
        Record("open " + std::to_string(deviceId));
        return log_->openResult;
    }
    void Close() override { Record("close"); }
    int32_t Play(Tessaloop::Core::ISmfController* smf, int32_t options, int32_t startTick, int32_t fadeInMs,
                 int32_t transpose) override
    {
        std::ostringstream line;
        line << "play " << options << " " << startTick << " " << fadeInMs << " " << transpose;
        Record(line.str());
        // A refused play is recorded too, but the state and the remembered controller stay as they
        // were.
        if (log_->playResult == 0) {
            playing_ = smf;
            log_->status.state = Tessaloop::Core::StatePlaying;
        }
        return log_->playResult;
    }
    void Stop(int32_t fadeOutMs) override
    {
        // A real player lets go of its document here; reading it shows that
        // it is still alive (the address sanitizer reports it otherwise).
        if (playing_ != nullptr) {
            Record(playing_->GetDocument().loaded ? "stop (document alive)" : "stop (document not loaded)");
            playing_ = nullptr;
        } else {
            // The fade time is recorded only when nothing is playing: after a play, Stop(200)
            // twice gives a document line, then "stop 200".
            Record("stop " + std::to_string(fadeOutMs));
        }
        log_->status.state = Tessaloop::Core::StateStopped;
    }
    // Pause and Resume leave the status alone; a test that needs a paused state sets it in the
    // log.
    void Pause() override { Record("pause"); }
    void Resume() override { Record("resume"); }
    void GetStatus(Tessaloop::Core::PlayerStatus* status) override { *status = log_->status; }
    void SetTempo(float factor) override
    {
        // A stream writes 1.5 as "1.5", where std::to_string would give "1.500000".
        std::ostringstream line;
        line << "tempo " << factor;
        Record(line.str());
    }
    void SetMasterVolume(int32_t volume) override { Record("volume " + std::to_string(volume)); }
    void SetPitch(int32_t bend) override { Record("pitch " + std::to_string(bend)); }

private:
    void Record(const std::string& call) { log_->calls.push_back(call); }

    std::shared_ptr<PlayerLog> log_;
    Tessaloop::Core::ISmfController* playing_ = nullptr;
};

}  // namespace TslTest
