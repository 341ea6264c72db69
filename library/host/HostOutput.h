#pragma once

#include "HostEvents.h"
#include "HostSong.h"
#include "api/OutputKinds.h"
#include "api/PlatformServices.h"
#include "device/DirectMusicContext.h"
#include "player/IPlayer.h"
#include "tessaloop/tessaloop.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace Tessaloop::Host {

// One output of the host interface with its player: a platform of its own
// (clock, MIDI outputs, synthesizer engines), its own synthesizer objects
// for the port and the performance, and the events the host is told.
//
// Threads: every public call takes the output's lock, so any thread may
// call; the player's own timer or playback thread runs beside. The event
// thread, when a callback is set, takes the lock to look at the player and
// calls the host without it.
class HostOutput {
public:
    // The tempo factors a player takes, in thousandths (beyond: the nearer
    // end), and the sample rates a synthesizer output may have.
    static constexpr int32_t SlowestTempo = 100;
    static constexpr int32_t FastestTempo = 8000;
    static constexpr int32_t LowestSampleRate = 8000;
    static constexpr int32_t HighestSampleRate = 192000;

    // Opens output `id` on the system's platform made with `options`.
    [[nodiscard]] static tsl_result Open(int32_t id, const tsl_output_options& options,
                                         std::unique_ptr<HostOutput>& output);
    // Opens output `id` on the given platform (virtual time, recording
    // outputs, offline audio).
    [[nodiscard]] static tsl_result OpenOn(std::shared_ptr<Core::PlatformServices> platform, int32_t id,
                                           std::unique_ptr<HostOutput>& output);
    // Stops, ends the event thread (after a callback in progress), closes.
    ~HostOutput();
    HostOutput(const HostOutput&) = delete;
    HostOutput& operator=(const HostOutput&) = delete;

    int32_t Id() const { return id_; }
    int32_t Kind() const { return kind_; }
    const Core::OutputKind& OutputKind() const { return *outputKind_; }

    [[nodiscard]] tsl_result AddDls(const char* path);
    [[nodiscard]] tsl_result Play(const HostSong& song, uint32_t flags, int32_t startTick);
    [[nodiscard]] tsl_result Stop(int32_t fadeMs);
    [[nodiscard]] tsl_result Pause();
    [[nodiscard]] tsl_result Resume();
    [[nodiscard]] tsl_result Seek(int32_t tick);
    void SetTempo(int32_t thousandths);
    void SetPitch(int32_t bend);
    void SetVolume(int32_t volume);
    Core::VolumeRange VolumeRange() const { return outputKind_->MasterVolumeRange(); }
    void Status(tsl_status& status);

    [[nodiscard]] tsl_result SetEventCallback(tsl_event_callback callback, void* userData);
    [[nodiscard]] tsl_result PollEvent(tsl_event& event);

    // Destroys an output: at once, or, from within its own event callback,
    // once the callback has returned (the event thread then ends and
    // destroys it).
    static void Destroy(HostOutput* output);

    // The player's clock (the platform's), for tests that move virtual time.
    Core::Platform::Clock& Clock() { return platform_->GetClock(); }

private:
    HostOutput() = default;
    // Under the lock: the player's status with the passes of earlier seeks.
    Core::PlayerStatus PlayerStatusLocked();
    // Under the lock: what changed since the last look, as events.
    void WatchLocked();
    // Under the lock: stops the player for the host.
    void StopLocked(int32_t fadeMs);
    void RunEventThread();
    void StopEventThread();

    std::shared_ptr<Core::PlatformServices> platform_;
    std::unique_ptr<Core::DirectMusicContext> context_;
    const Core::OutputKind* outputKind_ = nullptr;
    int32_t id_ = 0;
    int32_t kind_ = TSL_OUTPUT_SYNTHESIZER;

    std::mutex mutex_;  // guards everything below, and every call on the player
    std::unique_ptr<Core::Analyzer::Analyzer> analyzer_;
    std::unique_ptr<Core::Compiler::Compiler> compiler_;
    std::unique_ptr<Core::IPlayer> player_;
    // The document playing (the player reads it), and how it was played.
    std::unique_ptr<Core::SmfController> playing_;
    uint32_t playFlags_ = 0;
    int32_t lastTick_ = 0;
    // Passes counted before the last seek (a seek plays the song again).
    int32_t passOffset_ = 0;
    int32_t tempo_ = 1000;
    int32_t pitch_ = 0;
    int32_t volume_ = 0;
    EventTracker events_;

    // The event thread and its callback. The callback is called under
    // callbackMutex_, so that taking it away waits for a call in progress.
    std::mutex callbackMutex_;
    tsl_event_callback callback_ = nullptr;
    void* userData_ = nullptr;
    std::thread eventThread_;
    std::condition_variable wake_;
    bool stopEventThread_ = false;              // under mutex_
    std::atomic<bool> destroyWhenTold_{false};  // Destroy was called from the callback
};

}  // namespace Tessaloop::Host
