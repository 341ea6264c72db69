#pragma once

#include "PlayerBase.h"
#include "PlayerClock.h"
#include "device/WindowsMultimediaDevice.h"
#include "platform/time/Clock.h"

#include <memory>
#include <mutex>

namespace Tessaloop::Core::WindowsMultimedia {

// Plays a compiled song on a MIDI-out device from a periodic 5 ms timer: each
// period sends every record that has come due, then moves the song position
// on by one period times the tempo factor.
class Player final : public Tessaloop::Core::Player::PlayerBase, private IMessageTimer {
public:
    Player(Platform::Clock& clock, MidiOutDeviceList& devices);
    ~Player() override;

    // IPlayer
    [[nodiscard]] int32_t Open(int32_t deviceId, void* window) override;
    void Close() override;

    // The work of the timer period due at `deadlineNs`.
    void OnTimer(int64_t deadlineNs);

    bool OutputLost() const override { return midiOut_.Lost(); }

private:
    // GM System On unless the last stop sent one, and the 50 ms after it.
    void SendStartReset() override;
    int32_t StartPlayback() override;
    void HaltPlayback() override;
    // All notes off, and GM System On unless one was sent already.
    void SendStopMessages() override;

    // IMessageTimer: what a timer period sends is meant for the period's
    // deadline; what the host's thread sends, for the moment it is sent.
    int64_t GetMessageTime() override;
    // True when playback ends in this period.
    bool RunPeriod();

    // From the host's thread: stops the timer, waiting for a period in
    // progress.
    void StopTimer();
    // From the host's thread, once no period runs: lets go of the timer.
    void ForgetTimer();
    // From a period: stops the timer it runs on.
    void StopTimerFromPeriod();
    void SendResetOnce();
    void WaitAfterReset();
    void SendAllNotesOff();
    void PublishStatus();

    Device midiOut_;
    PlayerClock clock_;
    // Written only by the host's thread. A period that ends playback stops
    // its timer through runningTimer_ instead: the first periods may come
    // before StartPeriodicTimer has returned, so StartPlayback hands the
    // timer over under timerLock_, and a period that finds none yet leaves
    // stopRequested_ for StartPlayback to act on.
    std::unique_ptr<Platform::PeriodicTimer> timer_;
    std::mutex timerLock_;
    Platform::PeriodicTimer* runningTimer_ = nullptr;  // guarded by timerLock_
    bool stopRequested_ = false;                       // guarded by timerLock_
    int64_t resetStamp_ = 0;                           // nanoseconds on the platform clock
    // Set by the timer's thread for the length of a period.
    bool inPeriod_ = false;
    int64_t periodDeadlineNs_ = 0;
};

}  // namespace Tessaloop::Core::WindowsMultimedia
