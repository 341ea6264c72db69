/*
 * Runs one song player on one output for the host and turns what the player shows into events.
 * Open checks the options and OpenOn builds the parts; after that, calls that touch the player
 * take `mutex_`, and methods ending in Locked expect it to be held. Events are polled or, once a
 * callback is set, gathered by a thread that looks at the player periodically and calls the host
 * with only `callbackMutex_` held. Seeking starts the song anew, so `passOffset_` carries the
 * passes already made. An output that may be closed from its own callback must end through
 * Destroy, not a plain delete.
 */
#include "HostOutput.h"

#include "OutputListing.h"

#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "device/DeviceIds.h"
#include "platform/FileReader.h"
#include "platform/directmusic/MasterVolume.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <vector>

namespace Tessaloop::Host {
namespace {

// How often the event thread looks at the player: one period of the players.
constexpr std::chrono::milliseconds EventLookPeriod{Core::PlayerPeriodMilliseconds};

constexpr int32_t SongTempo = 1000;
constexpr int32_t LowestBend = -8192;
constexpr int32_t HighestBend = 8191;

// The header's ranges of master volume are the performance's own (and the
// steps those of OutputKinds, which a test compares).
static_assert(TSL_VOLUME_DECIBELS_QUIETEST == Core::Platform::DirectMusic::QuietestMasterVolume &&
              TSL_VOLUME_DECIBELS_LOUDEST == Core::Platform::DirectMusic::LoudestMasterVolume);

// What an output's options may be.
constexpr int32_t ShortestPeriod = 64;
constexpr int32_t LongestPeriod = 8192;
// Held as string_views, so that the search in Open compares the text and not the pointers; upper
// and lower case differ.
constexpr std::array<std::string_view, 4> AudioDrivers = {"pipewire", "pulseaudio", "jack", "alsa"};

}  // namespace

tsl_result HostOutput::Open(int32_t id, const tsl_output_options& options, std::unique_ptr<HostOutput>& output)
{
    if (options.sample_rate < LowestSampleRate || options.sample_rate > HighestSampleRate ||
        options.period_frames < ShortestPeriod || options.period_frames > LongestPeriod) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    Core::SystemPlatformOptions platform;
    if (options.audio_driver != nullptr) {
        if (std::find(AudioDrivers.begin(), AudioDrivers.end(), options.audio_driver) == AudioDrivers.end()) {
            return TSL_RESULT_INVALID_ARGUMENT;
        }
        platform.audioDrivers = {options.audio_driver};
    }
    // Checked before any platform is made, so a missing SoundFont has a result of its own instead
    // of a failed open. A MIDI port needs none.
    if (HostKindOf(id) != TSL_OUTPUT_MIDI_PORT && !SoundFontAvailable(options.soundfont)) {
        return TSL_RESULT_NO_SOUNDFONT;
    }
    platform.soundFontPath = options.soundfont != nullptr ? options.soundfont : "";
    platform.sampleRate = options.sample_rate;
    platform.periodFrames = options.period_frames;
    platform.realtimePriority = options.realtime_priority != 0;
    return OpenOn(Core::CreateSystemPlatform(platform), id, output);
}

tsl_result HostOutput::OpenOn(std::shared_ptr<Core::PlatformServices> platform, int32_t id,
                              std::unique_ptr<HostOutput>& output)
{
    std::unique_ptr<HostOutput> made(new HostOutput);
    made->platform_ = std::move(platform);
    made->id_ = id;
    made->kind_ = HostKindOf(id);
    made->outputKind_ = &Core::OutputKindOf(id);
    if (made->kind_ == TSL_OUTPUT_MIDI_PORT) {
        const auto devices = made->platform_->MidiOutDevices().Devices();
        if (std::none_of(devices.begin(), devices.end(), [id](const auto& device) { return device.id == id; })) {
            return TSL_RESULT_NO_SUCH_OUTPUT;
        }
    }
    if (made->kind_ == TSL_OUTPUT_SYNTH_PORT || made->kind_ == TSL_OUTPUT_PERFORMANCE) {
        std::shared_ptr<Core::DM::System> system = made->platform_->DirectMusicSystem();
        if (!system) {
            return TSL_RESULT_DEVICE;
        }
        made->context_ = std::make_unique<Core::DirectMusicContext>(std::move(system));
    }
    made->analyzer_ = std::make_unique<Core::Analyzer::Analyzer>();
    made->compiler_ = std::make_unique<Core::Compiler::Compiler>();
    HostOutput* self = made.get();
    // The lambda keeps a plain pointer to the output, which stays right when `made` is moved to
    // the caller, as only the unique_ptr moves. It gives null for kinds that have no context.
    made->player_ = made->outputKind_->createPlayer(*made->platform_, [self] { return self->context_.get(); });
    if (!made->player_) {
        return TSL_RESULT_DEVICE;
    }
    const int32_t result = made->player_->Open(id, nullptr);
    if (result != Core::ResultCode::Ok) {
        // The destructor stops and closes any player it finds, so one that did not open is taken
        // away first.
        made->player_.reset();
        return result;
    }
    output = std::move(made);
    return TSL_RESULT_OK;
}

HostOutput::~HostOutput()
{
    // Before the lock: the thread needs `mutex_` to see the stop flag, so joining it with the lock
    // held would never end.
    StopEventThread();
    const std::lock_guard lock(mutex_);
    if (player_) {
        player_->Stop(0);
        player_->Close();
        player_.reset();
    }
    // The document goes after the player that read it, the synthesizer
    // objects after the player that played on them; the platform last.
    playing_.reset();
    context_.reset();
}

tsl_result HostOutput::AddDls(const char* path)
{
    if (kind_ != TSL_OUTPUT_SYNTH_PORT) {
        return TSL_RESULT_NOT_SUPPORTED;
    }
    if (path == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    const std::optional<Core::Platform::FileName> name = Core::Platform::FileNameFromHost(path);
    if (!name) {
        return TSL_RESULT_DLS_NOT_LOADED;
    }
    const std::lock_guard lock(mutex_);
    return context_->Port().AddCollection(*name);
}

tsl_result HostOutput::Play(const HostSong& song, uint32_t flags, int32_t startTick)
{
    const std::lock_guard lock(mutex_);
    // The old song stops before the new one is compiled, so it stays stopped even when the new one
    // turns out not to play.
    StopLocked(0);
    std::unique_ptr<Core::SmfController> document;
    tsl_result result = song.Document(*analyzer_, *compiler_, document);
    if (result != TSL_RESULT_OK) {
        return result;
    }
    result = player_->Play(document.get(), static_cast<int32_t>(flags), startTick, 0, 0);
    if (result != Core::ResultCode::Ok) {
        return result;
    }
    // The document played before goes now that the player reads this one.
    playing_ = std::move(document);
    playFlags_ = flags;
    // A new song counts its passes from 0, both here and in the tracker; the two must agree, or
    // passes would be told twice or not at all.
    passOffset_ = 0;
    events_.Started(0, (flags & TSL_PLAY_FLAG_LOOP) != 0);
    return TSL_RESULT_OK;
}

tsl_result HostOutput::Stop(int32_t fadeMs)
{
    const std::lock_guard lock(mutex_);
    StopLocked(std::max(fadeMs, 0));
    return TSL_RESULT_OK;
}

void HostOutput::StopLocked(int32_t fadeMs)
{
    // What happened before is told first; the passes are read once the
    // player has stopped, so that none turned unseen in between. Passes
    // made during a fade-out are not told.
    WatchLocked();
    player_->Stop(fadeMs);
    events_.StoppedByHost(PlayerStatusLocked().loopCount);
}

tsl_result HostOutput::Pause()
{
    const std::lock_guard lock(mutex_);
    if (PlayerStatusLocked().state != Core::StatePlaying) {
        return TSL_RESULT_NOTHING;
    }
    player_->Pause();
    return TSL_RESULT_OK;
}

tsl_result HostOutput::Resume()
{
    const std::lock_guard lock(mutex_);
    if (PlayerStatusLocked().state != Core::StatePaused) {
        return TSL_RESULT_NOTHING;
    }
    player_->Resume();
    return TSL_RESULT_OK;
}

tsl_result HostOutput::Seek(int32_t tick)
{
    const std::lock_guard lock(mutex_);
    WatchLocked();
    // Kept from before the stop: it tells further down whether the song must be paused again.
    const Core::PlayerStatus status = PlayerStatusLocked();
    if (status.state == Core::StateStopped || !playing_) {
        return TSL_RESULT_NOTHING;
    }
    // For a song of 9600 ticks, -5 becomes 0 and 20000 becomes 9600.
    const int32_t target = std::clamp(tick, 0, playing_->GetDocument().analysis.totalTick);
    // The song is played again from the tick; its passes go on counting.
    StopLocked(0);
    // Read after the stop and with the old offset already added: with an offset of 2 and 3 passes
    // since, the new offset is 5. The player is taken to count from 0 again after Play.
    const int32_t passes = PlayerStatusLocked().loopCount;
    const int32_t result = player_->Play(playing_.get(), static_cast<int32_t>(playFlags_), target, 0, 0);
    if (result != Core::ResultCode::Ok) {
        return result;
    }
    if (status.state == Core::StatePaused) {
        player_->Pause();
    }
    passOffset_ = passes;
    events_.Started(passes, (playFlags_ & TSL_PLAY_FLAG_LOOP) != 0);
    return TSL_RESULT_OK;
}

void HostOutput::SetTempo(int32_t thousandths)
{
    const std::lock_guard lock(mutex_);
    tempo_ = std::clamp(thousandths, SlowestTempo, FastestTempo);
    // 1500 becomes 1.5, and 1000 is the song's own speed.
    player_->SetTempo(static_cast<float>(tempo_) / static_cast<float>(SongTempo));
}

void HostOutput::SetPitch(int32_t bend)
{
    const std::lock_guard lock(mutex_);
    pitch_ = std::clamp(bend, LowestBend, HighestBend);
    player_->SetPitch(pitch_);
}

void HostOutput::SetVolume(int32_t volume)
{
    const std::lock_guard lock(mutex_);
    const Core::VolumeRange range = outputKind_->MasterVolumeRange();
    volume_ = std::clamp(volume, range.quietest, range.loudest);
    player_->SetMasterVolume(outputKind_->MasterVolume(volume_));
}

void HostOutput::Status(tsl_status& status)
{
    const std::lock_guard lock(mutex_);
    const Core::PlayerStatus player = PlayerStatusLocked();
    status.state = player.state;
    status.tempo_bpm = player.tempo;
    status.tick = player.tick;
    status.time_ms = player.time;
    status.pass_count = player.loopCount;
}

// The offset is added here, so that status, events and Seek count alike. The caller must hold
// `mutex_`.
Core::PlayerStatus HostOutput::PlayerStatusLocked()
{
    Core::PlayerStatus status = player_->HostStatus();
    status.loopCount += passOffset_;
    return status;
}

void HostOutput::WatchLocked()
{
    const Core::PlayerStatus status = PlayerStatusLocked();
    events_.Look(status.state, status.loopCount, player_->OutputLost());
}

tsl_result HostOutput::PollEvent(tsl_event& event)
{
    const std::lock_guard lock(mutex_);
    // A running event thread takes the events out of the queue for the callback, and a poll would
    // compete with it for them.
    if (eventThread_.joinable()) {
        return TSL_RESULT_WRONG_MODE;
    }
    WatchLocked();
    return events_.Take(event) ? TSL_RESULT_OK : TSL_RESULT_NOTHING;
}

tsl_result HostOutput::SetEventCallback(tsl_event_callback callback, void* userData)
{
    if (std::this_thread::get_id() == eventThread_.get_id()) {
        return TSL_RESULT_WRONG_MODE;  // it would wait for itself
    }
    {
        // The thread holds this lock while it tells a batch, so once it is ours the old callback
        // is no longer running and will not be called again with its old user data.
        const std::lock_guard calls(callbackMutex_);
        callback_ = callback;
        userData_ = userData;
    }
    if (callback == nullptr) {
        StopEventThread();
        return TSL_RESULT_OK;
    }
    if (!eventThread_.joinable()) {
        // The new thread starts by taking `mutex_`, so it waits until `eventThread_` has been
        // assigned.
        const std::lock_guard lock(mutex_);
        stopEventThread_ = false;
        eventThread_ = std::thread([this] { RunEventThread(); });
    }
    return TSL_RESULT_OK;
}

void HostOutput::StopEventThread()
{
    if (!eventThread_.joinable()) {
        return;
    }
    {
        // Set under the lock, so the thread cannot miss the wake-up between testing the flag and
        // going to sleep.
        const std::lock_guard lock(mutex_);
        stopEventThread_ = true;
    }
    wake_.notify_all();
    eventThread_.join();
}

void HostOutput::Destroy(HostOutput* output)
{
    if (output == nullptr) {
        return;
    }
    // A thread cannot join itself, so on the event thread the output is only marked. The rest of
    // the batch is then skipped, and RunEventThread deletes the output at its end.
    if (output->eventThread_.joinable() && std::this_thread::get_id() == output->eventThread_.get_id()) {
        const std::lock_guard lock(output->mutex_);
        output->destroyWhenTold_ = true;
        output->stopEventThread_ = true;
        return;
    }
    delete output;
}

void HostOutput::RunEventThread()
{
    std::vector<tsl_event> batch;
    batch.reserve(EventTracker::MostWaiting);
    std::unique_lock lock(mutex_);
    while (!stopEventThread_) {
        WatchLocked();
        tsl_event event{};
        while (events_.Take(event)) {
            batch.push_back(event);
        }
        if (!batch.empty()) {
            // The host is called without the output's lock: it may call the
            // output back.
            lock.unlock();
            {
                const std::lock_guard calls(callbackMutex_);
                for (const tsl_event& told : batch) {
                    // Tested for each event, as the callback may close the output in the middle of
                    // a batch.
                    if (callback_ != nullptr && !destroyWhenTold_) {
                        callback_(&told, userData_);
                    }
                }
            }
            batch.clear();
            lock.lock();
        }
        wake_.wait_for(lock, EventLookPeriod, [this] { return stopEventThread_; });
    }
    if (destroyWhenTold_) {
        // Closed from the callback: nobody else holds the output any more.
        eventThread_.detach();
        // Once detached, the thread is no longer joinable, so the destructor does not try to join
        // it. The lock must go first, since the destructor takes `mutex_` itself and the mutex is
        // then destroyed.
        lock.unlock();
        delete this;
    }
}

}  // namespace Tessaloop::Host
