#pragma once

#include "IPlayer.h"
#include "IPlayerCore.h"
#include "VolumeControl.h"
#include "base/SongTime.h"
#include "smf/CompiledStream.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>

namespace Tessaloop::Core {

class SmfDocument;

namespace Player {

// The engine both port-driven players share: the executor tables, the
// per-channel state, seeking, skipping to the first note, volume and fades,
// and the end and loop handling. How a player keeps time and when it runs
// records is its own.
class PlayerBase : public IPlayer, public IPlayerCore {
public:
    ~PlayerBase() override = default;
    PlayerBase(const PlayerBase&) = delete;
    PlayerBase& operator=(const PlayerBase&) = delete;

    // IPlayerCore, alike in both players.
    IDevice& GetDevice() override { return device_; }
    void OnMusicEnd() override { endReached_ = true; }
    void OnVolume(int32_t channel, int32_t value) override;
    void OnPitchBend(int32_t channel, int32_t value) override;
    void OnExclusive(const CompiledEvent& event) override;
    void StoreSeekEvent(CompiledOpcode opcode, int32_t channel, int32_t number, const CompiledEvent& event) override;
    int32_t TransposeNote(int32_t note, int32_t channel) override;

    // IPlayer, alike in both players.
    void SetMasterVolume(int32_t volume) override { volume_.SetMasterVolume(volume); }
    void SetPitch(int32_t bend) override;

protected:
    explicit PlayerBase(IDevice& device);

    // What both players do before a song plays: the document must be loaded
    // and have a note, and is compiled. Returns it, or null with `result` set
    // to what Play answers at once (NothingToActOn for a document not loaded,
    // Ok for a song without notes, the compile's failure).
    SmfDocument* CompileToPlay(ISmfController* smf, int32_t& result);
    virtual void Prepare(SmfDocument& document);
    virtual void Rewind();

    // The player's clock: the tick of the records being dispatched, and what
    // seeking, skipping and looping do to it.
    virtual int32_t EventTick() const = 0;
    // Seeking and skipping tell the clock when they begin and end: a player
    // that stamps messages keeps the stamps still meanwhile.
    virtual void SetSeeking(bool /*seeking*/) {}
    virtual void AdjustClockAfterSeek(int32_t target) = 0;
    virtual void AdjustClockAfterSkip() = 0;
    // How far the song has played past the end of the pass that just ended,
    // and that time carried into the next pass from the start or the first
    // note, so that every pass lasts exactly as long as the music.
    virtual SongTime Overshoot() const = 0;
    virtual void CarryOvershoot(SongTime overshoot) = 0;
    // The clock part of a loop back to the marker (the overshoot included).
    virtual void JumpClockToLoop() = 0;

    void ApplyOptions(int32_t options, int32_t transpose);
    void SetupBendRange();
    void RefreshBends();
    void SendChannelBend(int32_t channel);
    void DispatchNext(const ExecutorTable& table);
    void SeekTo(int32_t target);
    void SkipToFirstNote();
    // At the end of OnDeltaTime: remembers where the loop tick's records start.
    void CaptureLoopIndex();

    enum class AfterRecord { Continue, Finish };
    // End and loop handling after a record dispatched during playback.
    AfterRecord HandleEnd();

    IDevice& device_;
    ExecutorTable playingExecutors_;
    ExecutorTable seekingExecutors_;
    SmfDocument* smfDocument_ = nullptr;
    CompiledStream* stream_ = nullptr;
    int32_t transpose_ = 0;
    std::array<int32_t, 16> channelBend_{};
    std::array<bool, 16> rhythmChannels_{};
    std::atomic<int32_t> pitchOffset_{0};
    bool optLoop_ = false;
    bool optFromFirstNote_ = false;
    bool optToLastNote_ = false;
    bool optNormalizeVolume_ = false;
    bool optWideBendRange_ = false;
    bool optSendExclusive_ = false;

    ISmfController* smf_ = nullptr;
    std::map<int32_t, CompiledEvent> seekEvents_;
    std::atomic<bool> pitchDirty_{false};
    VolumeControl volume_;
    std::atomic<int32_t> state_{StateStopped};
    int32_t loopIndex_ = -1;
    std::atomic<int32_t> loopCount_{0};
    bool endReached_ = false;
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> resumeRequested_{false};
    bool resetSent_ = false;
};

}  // namespace Player
}  // namespace Tessaloop::Core
