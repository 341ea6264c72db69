#pragma once

#include "IPlayer.h"
#include "IPlayerCore.h"
#include "PlayerClockBase.h"
#include "VolumeControl.h"
#include "base/LoopPoints.h"
#include "base/MidiNumbers.h"
#include "base/SongTime.h"
#include "base/TempoFactor.h"
#include "device/IDevice.h"
#include "platform/time/Clock.h"
#include "smf/CompiledStream.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace Tessaloop::Core {

class SmfDocument;

namespace Player {

// The engine both stream players share: the executor tables, the
// per-channel state, seeking, skipping to the first note, volume and fades,
// the end and loop handling (where a pass turns, in TurnPass alone), and
// what both do alike: the steps of starting and stopping a song, pausing and
// resuming, the status and the tempo factor. What is a player's own: its
// clock part (a PlayerClockBase), when it runs records, the messages it sends
// to reset the output, and how it starts and halts its playback context.
//
// Threads: the IPlayer operations run on the host's thread, one at a time;
// the IPlayerCore operations on the playback context (or the host's thread
// inside Play, before that starts).
class PlayerBase : public IPlayer, public IPlayerCore {
public:
    ~PlayerBase() override = default;
    PlayerBase(const PlayerBase&) = delete;
    PlayerBase& operator=(const PlayerBase&) = delete;

    // IPlayer, alike in both players.
    [[nodiscard]] int32_t Play(ISmfController* smf, int32_t options, int32_t startTick, int32_t fadeInMs,
                               int32_t transpose) override;
    void Stop(int32_t fadeOutMs) override;
    // Ask the playback context and wait one period for it to act.
    void Pause() override;
    void Resume() override;
    void GetStatus(PlayerStatus* status) override;
    void SetTempo(float factor) override;
    void SetMasterVolume(int32_t volume) override { volume_.SetMasterVolume(volume); }
    void SetPitch(int32_t bend) override;

    // IPlayerCore, alike in both players.
    IDevice& GetDevice() override { return device_; }
    void OnDeltaTime(int32_t ticks) override;
    void OnMusicEnd() override { endReached_ = true; }
    void OnTempo(int32_t microsecondsPerQuarter) override { clock_.SetTempo(microsecondsPerQuarter); }
    void OnVolume(int32_t channel, int32_t value) override;
    void OnPitchBend(int32_t channel, int32_t value) override;
    void OnExclusive(const CompiledEvent& event) override;
    void StoreSeekEvent(CompiledOpcode opcode, int32_t channel, int32_t number, const CompiledEvent& event) override;
    int32_t TransposeNote(int32_t note, int32_t channel) override;

protected:
    // A period of playback: a timer period, or a cycle of the playback
    // thread.
    static constexpr int32_t PeriodMs = PlayerPeriodMilliseconds;

    // `device` and `clock` are the player's own (members of the derived
    // player, made before this is used); `time` is the platform's clock.
    template <typename Device>
    PlayerBase(Device& device, PlayerClockBase& clock, Platform::Clock& time)
        : device_(device), deviceState_(device), clock_(clock), time_(time), volume_(device)
    {
        InitExecutors();
    }

    // The player-specific steps of Play and Stop, in the order they come:
    // the output cannot be heard any more (OutputLost: Play answers
    // PlayStartFailed); the song's instruments go to the output; the reset before a song
    // (unless the last stop sent one); the playback context starts (the
    // result is Play's). Stopping at once halts the playback context, then
    // sends the player's stop messages.
    virtual void DownloadInstruments(const SmfDocument& /*document*/) {}
    virtual void SendStartReset() = 0;
    [[nodiscard]] virtual int32_t StartPlayback() = 0;
    virtual void HaltPlayback() = 0;
    virtual void SendStopMessages() = 0;

    void SetupBendRange();
    void RefreshBends();
    // Plays the next record.
    void DispatchNext() { DispatchNext(playingExecutors_); }
    enum class AfterRecord { Continue, Finish };
    // End and loop handling after a record dispatched during playback.
    [[nodiscard]] AfterRecord HandleEnd();
    // The state and the compiled stream once playback has ended.
    void Finish();
    // What GetStatus reports besides the state and the loop count.
    void PublishStatus(const PlayerStatus& status);

    IDevice& device_;
    const DeviceBase& deviceState_;
    PlayerClockBase& clock_;
    Platform::Clock& time_;
    ISmfController* smf_ = nullptr;
    SmfDocument* smfDocument_ = nullptr;
    CompiledStream* stream_ = nullptr;
    bool optToLastNote_ = false;
    bool optNormalizeVolume_ = false;
    bool optWideBendRange_ = false;
    std::atomic<bool> pitchDirty_{false};
    VolumeControl volume_;
    std::atomic<int32_t> state_{StateStopped};
    std::atomic<int32_t> loopCount_{0};
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> resumeRequested_{false};
    bool resetSent_ = false;
    std::atomic<TempoFactor> tempoFactor_{TempoFactor()};

private:
    void InitExecutors();
    // What both players do before a song plays: the document must be loaded
    // and have a note, and is compiled. Returns it, or null with `result` set
    // to what Play answers at once (NothingToActOn for a document not loaded,
    // Ok for a song without notes, the compile's failure).
    SmfDocument* CompileToPlay(ISmfController* smf, int32_t& result);
    void Prepare(SmfDocument& document);
    void Rewind();
    void ApplyOptions(int32_t options, int32_t startTick, int32_t transpose);
    void SendChannelBend(int32_t channel);
    void DispatchNext(const ExecutorTable& table);
    void SeekTo(int32_t target);
    // Plays the records before `tick` at once (none are notes: it is the
    // first note's tick or 0).
    void SkipTo(int32_t tick);
    // At the end of OnDeltaTime: remembers where the loop tick's records start.
    void CaptureLoopIndex();
    // The next pass follows the one that ended, without a gap.
    void TurnPass();

    ExecutorTable playingExecutors_;
    ExecutorTable seekingExecutors_;
    int32_t transpose_ = 0;
    std::array<int32_t, Midi::ChannelCount> channelBend_{};
    std::array<bool, Midi::ChannelCount> rhythmChannels_{};
    std::atomic<int32_t> pitchOffset_{0};
    bool optSendExclusive_ = false;
    // Where the passes of the song playing start and end.
    LoopPoints points_;
    std::map<int32_t, CompiledEvent> seekEvents_;
    int32_t loopIndex_ = -1;
    bool endReached_ = false;

    mutable std::mutex statusLock_;
    PlayerStatus status_;  // guarded by statusLock_
};

}  // namespace Player
}  // namespace Tessaloop::Core
