// An output of the host interface on the virtual clock, playing into
// recording MIDI ports: its events, seeking, losing the output, and two
// outputs at once.
#include "HostOutput.h"
#include "HostSong.h"
#include "MarkerSong.h"
#include "RecordingDirectMusic.h"
#include "RecordingMidiOut.h"
#include "SmfBuilder.h"
#include "api/PlatformServices.h"
#include "platform/time/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Tessaloop;
using Tessaloop::Host::HostOutput;
using Tessaloop::Host::HostSong;
using TslTest::Bytes;
using TslTest::MarkerSong;
using TslTest::Smf;
using TslTest::Track;

// The port on which each Rig opens its output. Two Rigs can use the same id, since each has its
// own set of ports.
constexpr int32_t PortId = 1;

// Ports that record, and that can all be made lost at once (the server
// behind them gone).
class LosablePorts final : public Core::MidiOutDeviceList {
public:
    // The recording ports stamp on the clock given here, which is taken by reference, so the clock
    // has to outlive this object.
    explicit LosablePorts(Core::Platform::Clock& clock) : recording_(clock, 2) {}
    std::vector<Core::MidiOutDeviceInfo> Devices() override { return recording_.Devices(); }
    std::unique_ptr<Core::Platform::MidiOutPort> Open(int32_t id) override
    {
        std::unique_ptr<Core::Platform::MidiOutPort> port = recording_.Open(id);
        // A port that could not be opened stays null and is not wrapped, so the caller still sees
        // the failure.
        return port ? std::make_unique<Port>(std::move(port), lost_) : nullptr;
    }
    // Reaches all ports opened so far and all opened later, as they share one flag. Nothing sets
    // it back.
    void Lose() { lost_->store(true); }
    TslTest::Recording& Log() const { return recording_.Log(); }

private:
    // Passes messages on to the recording port and adds only the answer to Lost. Messages sent
    // after the loss are still recorded.
    class Port final : public Core::Platform::MidiOutPort {
    public:
        Port(std::unique_ptr<Core::Platform::MidiOutPort> inner, std::shared_ptr<std::atomic<bool>> lost)
            : inner_(std::move(inner)), lost_(std::move(lost))
        {
        }
        void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override
        {
            inner_->SendShortMessage(status, data1, data2);
        }
        void SendLongMessage(const uint8_t* bytes, int32_t length) override { inner_->SendLongMessage(bytes, length); }
        bool Lost() const override { return lost_->load(); }

    private:
        std::unique_ptr<Core::Platform::MidiOutPort> inner_;
        // Shared and not a reference, so a port stays valid if it outlives the list that opened
        // it; atomic, so the test may set it while another thread asks.
        std::shared_ptr<std::atomic<bool>> lost_;
    };

    TslTest::RecordingMidiOut recording_;
    std::shared_ptr<std::atomic<bool>> lost_ = std::make_shared<std::atomic<bool>>(false);
};

std::unique_ptr<HostSong> Load(const Bytes& bytes)
{
    // LoadMemory hands the new song over through this pointer, and the test that called Load then
    // owns it.
    std::unique_ptr<HostSong> song;
    EXPECT_EQ(HostSong::LoadMemory(bytes.data(), bytes.size(), song), TSL_RESULT_OK);
    return song;
}

// One output with its own virtual clock and ports. Time passes when a test advances the clock, so
// the counts of passes and ticks below are exact and need no tolerance.
struct Rig {
    Rig()
    {
        // The members' initialisers have run before this body, so clock and ports exist. The
        // platform shares both and keeps them alive for the output.
        EXPECT_EQ(HostOutput::OpenOn(std::make_shared<Core::ComposedPlatform>(clock, ports), PortId, output),
                  TSL_RESULT_OK);
    }
    tsl_status Status()
    {
        tsl_status status{};
        output->Status(status);
        return status;
    }
    // Takes every waiting event and leaves the queue empty, so a second call gives only what is
    // new. It stops at any result but OK, and so returns nothing while a callback is set.
    std::vector<tsl_event> Events()
    {
        std::vector<tsl_event> events;
        tsl_event event{};
        while (output->PollEvent(event) == TSL_RESULT_OK) {
            events.push_back(event);
        }
        return events;
    }

    // The order of these members matters: ports is made from *clock and must follow it.
    // Destruction runs backwards, so the output goes before the ports and the clock.
    std::shared_ptr<Core::Platform::VirtualClock> clock = std::make_shared<Core::Platform::VirtualClock>();
    std::shared_ptr<LosablePorts> ports = std::make_shared<LosablePorts>(*clock);
    std::unique_ptr<HostOutput> output;
};

TEST(HostOutputEvents, EachPassIsToldInThePeriodItsStatusShowsIt)
{
    Rig rig;
    const auto song = Load(MarkerSong());
    ASSERT_EQ(rig.output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    int32_t told = 0;
    // The first pass takes all 300 ticks, 1.5 s at 5 ms a tick; each later one takes only the 200
    // ticks from the marker at 100 to the end, 1 s.
    for (int step = 0; step < 1000; ++step) {  // 5 s: passes end at 1.5, 2.5, 3.5 and 4.5 s
        rig.clock->AdvanceMilliseconds(5);
        // Events and status are read with no clock advance between them, so both must describe the
        // same moment: an event early or late by one step fails.
        const std::vector<tsl_event> events = rig.Events();
        const int32_t passes = rig.Status().pass_count;
        if (passes == told) {
            ASSERT_TRUE(events.empty()) << "step " << step;
            continue;
        }
        ASSERT_EQ(events.size(), 1U) << "step " << step;
        EXPECT_EQ(events[0].type, TSL_EVENT_PASS_ENDED);
        EXPECT_EQ(events[0].pass_count, told + 1);
        // The sequence starts at 1. It equals the pass count here because there are no events but
        // passes.
        EXPECT_EQ(events[0].sequence, told + 1);
        told = passes;
    }
    EXPECT_EQ(told, 4);
}

TEST(HostOutputEvents, ALatePollTellsEveryPassInOrder)
{
    Rig rig;
    const auto song = Load(MarkerSong());
    ASSERT_EQ(rig.output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    // The first pass ends at 1.5 s and one more each second after it, the tenth at 10.5 s.
    rig.clock->AdvanceMilliseconds(10'600);  // ten passes
    const std::vector<tsl_event> events = rig.Events();
    ASSERT_EQ(events.size(), 10U);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, TSL_EVENT_PASS_ENDED);
        EXPECT_EQ(events[i].pass_count, static_cast<int32_t>(i) + 1);
    }
    EXPECT_EQ(rig.Status().pass_count, 10);
}

TEST(HostOutputEvents, AtMostTheNewestThousandAndTwentyFourWait)
{
    Rig rig;
    // A pass of two ticks at 5 ms a tick.
    const Bytes quick = Smf({Track().NoteOn(0, 0, 60, 100).NoteOff(2, 0, 60).End(0)}, 100);
    const auto song = Load(quick);
    ASSERT_EQ(rig.output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    // A pass lasts 10 ms, so 11 s make about 1100 passes, more than can wait.
    rig.clock->AdvanceMilliseconds(11'000);
    const int32_t passes = rig.Status().pass_count;
    ASSERT_GT(passes, 1024);
    const std::vector<tsl_event> events = rig.Events();
    ASSERT_EQ(events.size(), Host::EventTracker::MostWaiting);
    // The oldest events are dropped. After 1100 passes, for example, those of passes 77 to 1100
    // are left, which is 1024.
    EXPECT_EQ(events.front().pass_count, passes - 1023);
    EXPECT_EQ(events.back().pass_count, passes);
}

TEST(HostOutputEvents, ASongPlayedOnceEndsOnceAndAHostStopIsNoEnd)
{
    Rig rig;
    const auto song = Load(MarkerSong());
    ASSERT_EQ(rig.output->Play(*song, 0, 0), TSL_RESULT_OK);
    // The song ends at 1.5 s, so the end lies well inside this advance.
    rig.clock->AdvanceMilliseconds(2'000);
    std::vector<tsl_event> events = rig.Events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].type, TSL_EVENT_SONG_ENDED);
    EXPECT_EQ(rig.Status().state, TSL_PLAYER_STOPPED);
    // The end is told once, not again in each period in which the output is stopped.
    rig.clock->AdvanceMilliseconds(100);
    EXPECT_TRUE(rig.Events().empty());

    // Both kinds of stop are done before the song's own end: at 300 ms, or at 800 ms with the
    // fade. The advance then goes past 1.5 s, where an end event would come if the song were still
    // running.
    for (const int32_t fadeMs : {0, 500}) {
        ASSERT_EQ(rig.output->Play(*song, 0, 0), TSL_RESULT_OK);
        rig.clock->AdvanceMilliseconds(300);
        ASSERT_EQ(rig.output->Stop(fadeMs), TSL_RESULT_OK);
        rig.clock->AdvanceMilliseconds(2'000);
        EXPECT_EQ(rig.Status().state, TSL_PLAYER_STOPPED) << fadeMs;
        EXPECT_TRUE(rig.Events().empty()) << "fade " << fadeMs;
    }
}

TEST(HostOutputEvents, ALostOutputIsToldOnceAndRefusesToPlay)
{
    Rig rig;
    const auto song = Load(MarkerSong());
    ASSERT_EQ(rig.output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    rig.clock->AdvanceMilliseconds(1'600);  // one pass
    rig.ports->Lose();
    rig.clock->AdvanceMilliseconds(50);
    const std::vector<tsl_event> events = rig.Events();
    // The pass made before the loss is kept and told first.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].type, TSL_EVENT_PASS_ENDED);
    EXPECT_EQ(events[1].type, TSL_EVENT_OUTPUT_LOST);
    // The loss carries the number of passes reached by then.
    EXPECT_EQ(events[1].pass_count, 1);
    EXPECT_EQ(rig.Status().state, TSL_PLAYER_STOPPED);
    // The refused play must not tell the loss a second time, which the last check makes sure of.
    EXPECT_EQ(rig.output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_PLAY_START);
    rig.clock->AdvanceMilliseconds(50);
    EXPECT_TRUE(rig.Events().empty());
}

TEST(HostOutputSeek, GoesOnFromTheTickWithThePassesCounted)
{
    Rig rig;
    const auto song = Load(MarkerSong());
    ASSERT_EQ(rig.output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    // The second pass ends at 2.5 s, and the 100 ms left over are 20 ticks from the marker at 100.
    rig.clock->AdvanceMilliseconds(2'600);  // two passes, at tick 120
    ASSERT_EQ(rig.Events().size(), 2U);
    ASSERT_EQ(rig.output->Seek(150), TSL_RESULT_OK);
    // Cleared after the seek, so the notes looked at below are only those sent from here on.
    rig.ports->Log().Clear();
    rig.clock->AdvanceMilliseconds(5);
    // One period of 5 ms is one tick.
    EXPECT_EQ(rig.Status().tick, 151);
    EXPECT_EQ(rig.Status().pass_count, 2);
    EXPECT_TRUE(rig.Events().empty());
    // From 150 the next note is the loop's return to 100, at the end 150
    // ticks on.
    rig.clock->AdvanceMilliseconds(750);
    const std::vector<tsl_event> events = rig.Events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].pass_count, 3);
    const auto noteOns = rig.ports->Log().WithStatus(0x90);
    ASSERT_FALSE(noteOns.empty());
    // 62 is the note at the marker. Were the first note on 60, the song would have begun again
    // from its start.
    EXPECT_EQ(noteOns.front().bytes[1], 62);
}

TEST(HostOutputSeek, KeepsAPauseAndNeedsASong)
{
    Rig rig;
    const auto song = Load(MarkerSong());
    // A seek moves a song that is playing or paused; before a play and after a stop there is
    // nothing to move.
    EXPECT_EQ(rig.output->Seek(10), TSL_RESULT_NOTHING);
    ASSERT_EQ(rig.output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    rig.clock->AdvanceMilliseconds(100);
    ASSERT_EQ(rig.output->Pause(), TSL_RESULT_OK);
    EXPECT_EQ(rig.output->Pause(), TSL_RESULT_NOTHING);
    ASSERT_EQ(rig.output->Seek(150), TSL_RESULT_OK);
    EXPECT_EQ(rig.Status().state, TSL_PLAYER_PAUSED);
    // 500 ms would be 100 ticks if the seek had set the song going.
    const int32_t pausedAt = rig.Status().tick;
    rig.clock->AdvanceMilliseconds(500);
    EXPECT_EQ(rig.Status().tick, pausedAt);
    EXPECT_EQ(rig.Status().pass_count, 0);
    // A resume waits for the period that takes it up.
    ASSERT_EQ(rig.output->Resume(), TSL_RESULT_OK);
    // The test has not advanced the clock, yet the song is one tick past 150: the period has gone
    // by inside Resume.
    EXPECT_EQ(rig.Status().tick, 151);
    // Past the last note: from the last note, as a play's start tick.
    ASSERT_EQ(rig.output->Seek(1'000'000), TSL_RESULT_OK);
    rig.clock->AdvanceMilliseconds(5);
    // The last note event, a note off, is at tick 200, and one period has passed since.
    EXPECT_EQ(rig.Status().tick, 201);
    EXPECT_EQ(rig.Status().state, TSL_PLAYER_PLAYING);
    EXPECT_EQ(rig.output->Resume(), TSL_RESULT_NOTHING);
    ASSERT_EQ(rig.output->Stop(0), TSL_RESULT_OK);
    EXPECT_EQ(rig.output->Seek(10), TSL_RESULT_NOTHING);
}

TEST(HostOutputs, TwoPlayTwoSongsEachOnItsOwnPort)
{
    // Each Rig has its own clock, so both are advanced in step to give the outputs the same 3 s.
    Rig first;
    Rig second;
    const auto low = Load(MarkerSong(40));
    const auto high = Load(MarkerSong(80));
    ASSERT_EQ(first.output->Play(*low, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    ASSERT_EQ(second.output->Play(*high, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    second.output->SetTempo(2000);
    for (int step = 0; step < 600; ++step) {  // 3 s each
        first.clock->AdvanceMilliseconds(5);
        second.clock->AdvanceMilliseconds(5);
    }
    const auto keys = [](const TslTest::Recording& log) {
        std::vector<int> found;
        for (const auto& message : log.WithStatus(0x90)) {
            // A note on with velocity 0 is a note off in MIDI, so it is not counted as a key
            // played.
            if (message.bytes[2] != 0) {
                found.push_back(message.bytes[1]);
            }
        }
        return found;
    };
    // 40, then 42 on every pass; 80, then 82 at twice the speed.
    EXPECT_EQ(keys(first.ports->Log()), (std::vector<int>{40, 42, 42, 42}));
    // At double tempo 3 s cover 6 s of the song: the marker's note comes at 0.5 s and after each
    // of the passes ending at 1.5, 2.5, 3.5, 4.5 and 5.5 s, six times in all.
    EXPECT_EQ(keys(second.ports->Log()), (std::vector<int>{80, 82, 82, 82, 82, 82, 82}));
    EXPECT_EQ(first.Status().pass_count, 2);
    EXPECT_EQ(second.Status().pass_count, 5);
    // One goes; the other plays on.
    first.output.reset();
    second.clock->AdvanceMilliseconds(1'000);
    // The second song is now at 8 s of its own time, with passes ended at 6.5 and 7.5 s added to
    // the five.
    EXPECT_EQ(second.Status().pass_count, 7);
}

TEST(HostOutputs, ASongFreedWhilePlayingPlaysOn)
{
    Rig rig;
    auto song = Load(MarkerSong());
    ASSERT_EQ(rig.output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    // Freed before the clock moves, so all that is played from here comes from what the output
    // holds itself.
    song.reset();
    rig.clock->AdvanceMilliseconds(2'600);
    EXPECT_EQ(rig.Status().pass_count, 2);
    // The seek too has to work without the caller's song.
    ASSERT_EQ(rig.output->Seek(150), TSL_RESULT_OK);
    EXPECT_EQ(rig.Status().tick, 150);
}

// The performance's status for the exports says neither its passes nor the
// end of a song played once; the host interface's does, from the
// performance's own time.
TEST(HostPerformance, TellsPassesAndTheEndFromTheMusicTime)
{
    auto clock = std::make_shared<Core::Platform::VirtualClock>();
    auto services = std::make_shared<TslTest::RecordingDirectMusic>();
    // 300 ticks at 100 a quarter: 2304 units of music time; the marker at
    // tick 100 is 768, so a loop is 1536.
    services->SetLoadedSegment({2304, 0, 0, 0});
    std::unique_ptr<HostOutput> output;
    ASSERT_EQ(HostOutput::OpenOn(std::make_shared<Core::ComposedPlatform>(
                                     clock, std::make_shared<TslTest::RecordingMidiOut>(*clock, 1), services),
                                 TSL_OUTPUT_ID_PERFORMANCE, output),
              TSL_RESULT_OK);
    // These two do what Events and Status do in Rig, which opens its output on a port and not on
    // the performance.
    const auto events = [&] {
        std::vector<tsl_event> taken;
        tsl_event event{};
        while (output->PollEvent(event) == TSL_RESULT_OK) {
            taken.push_back(event);
        }
        return taken;
    };
    const auto status = [&] {
        tsl_status taken{};
        output->Status(taken);
        return taken;
    };
    const auto song = Load(MarkerSong());
    // The play starts at a music time other than 0, so passes counted from 0 and not from the
    // start would show.
    services->SetMusicTime(1000);
    ASSERT_EQ(output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    // One unit before the end of the first pass.
    services->SetMusicTime(1000 + 2303);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(status().pass_count, 0);
    services->SetMusicTime(1000 + 2304);
    std::vector<tsl_event> told = events();
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].type, TSL_EVENT_PASS_ENDED);
    EXPECT_EQ(told[0].pass_count, 1);
    // The first pass is 2304 units and the next three are 1536 each, which makes four. All three
    // new ones are told by a single poll.
    services->SetMusicTime(1000 + 2304 + 3 * 1536);
    told = events();
    ASSERT_EQ(told.size(), 3U);
    EXPECT_EQ(told[2].pass_count, 4);
    EXPECT_EQ(status().pass_count, 4);
    EXPECT_EQ(status().state, TSL_PLAYER_PLAYING);

    // Once: it ends at the segment's length, and is stopped from then on.
    // The passes made meanwhile are told when the song makes way for it.
    services->SetMusicTime(50'000);
    ASSERT_EQ(output->Play(*song, 0, 0), TSL_RESULT_OK);
    told = events();
    // At 50000 the loop has run 49000 units. Without the first pass 46696 are left, 30 whole loops
    // of 1536, so 31 passes in all; four were told before, which leaves 27.
    ASSERT_EQ(told.size(), 27U);
    EXPECT_EQ(told.back().pass_count, 31);
    // The new song counts from its own start at 50000, not from that of the loop before it.
    services->SetMusicTime(50'000 + 2303);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(status().state, TSL_PLAYER_PLAYING);
    services->SetMusicTime(50'000 + 2304);
    told = events();
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].type, TSL_EVENT_SONG_ENDED);
    EXPECT_EQ(status().state, TSL_PLAYER_STOPPED);
    // A song that has ended by itself leaves nothing to pause, as after a stop.
    EXPECT_EQ(output->Pause(), TSL_RESULT_NOTHING);
}

// Events delivered on the output's own thread.
class CallbackInbox {
public:
    // The callback is a plain function pointer, so the inbox travels as the user pointer and must
    // live as long as the callback is set.
    static void Deliver(const tsl_event* event, void* inbox) { static_cast<CallbackInbox*>(inbox)->Take(*event); }
    void Take(const tsl_event& event)
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
        threads_.push_back(std::this_thread::get_id());
        if (onEvent) {
            onEvent(event);
        }
        arrived_.notify_all();
    }
    // Waits for `count` events; a generous bound, not a measure of time.
    std::vector<tsl_event> WaitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        // Also returns after the time limit, with what has arrived by then, so callers check the
        // size themselves.
        arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<std::thread::id> Threads()
    {
        const std::lock_guard lock(mutex_);
        return threads_;
    }
    // Read without being set under the lock, so a test must set it before it registers the
    // callback.
    std::function<void(const tsl_event&)> onEvent;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<tsl_event> events_;
    std::vector<std::thread::id> threads_;
};

TEST(HostOutputCallback, EventsComeInOrderFromTheLibrarysThread)
{
    Rig rig;
    CallbackInbox inbox;
    ASSERT_EQ(rig.output->SetEventCallback(&CallbackInbox::Deliver, &inbox), TSL_RESULT_OK);
    tsl_event polled{};
    // While a callback is set polling is refused, so no event can be taken by both.
    EXPECT_EQ(rig.output->PollEvent(polled), TSL_RESULT_WRONG_MODE);
    const auto song = Load(MarkerSong());
    ASSERT_EQ(rig.output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    rig.clock->AdvanceMilliseconds(3'600);
    // The clock advance does not wait for the delivering thread, so the test has to.
    const std::vector<tsl_event> events = inbox.WaitFor(3);
    ASSERT_EQ(events.size(), 3U);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, TSL_EVENT_PASS_ENDED);
        EXPECT_EQ(events[i].pass_count, static_cast<int32_t>(i) + 1);
    }
    for (const std::thread::id thread : inbox.Threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    // Back to polling: the thread is gone and new events wait for a poll.
    ASSERT_EQ(rig.output->SetEventCallback(nullptr, nullptr), TSL_RESULT_OK);
    rig.clock->AdvanceMilliseconds(1'000);
    ASSERT_EQ(rig.output->PollEvent(polled), TSL_RESULT_OK);
    EXPECT_EQ(polled.pass_count, 4);
    // The fourth pass went to the poll alone; the inbox still has its three.
    EXPECT_EQ(inbox.WaitFor(0).size(), 3U);
}

TEST(HostOutputCallback, TheCallbackMayUseTheOutputAndCloseIt)
{
    Rig rig;
    CallbackInbox inbox;
    // The Rig gives up the output, since the callback destroys it; otherwise the Rig would destroy
    // it again.
    HostOutput* output = rig.output.release();
    // Starts as OK, so the check at the end fails if the callback never ran.
    std::atomic<tsl_result> nested{TSL_RESULT_OK};
    inbox.onEvent = [&](const tsl_event& event) {
        tsl_status status{};
        output->Status(status);
        // The callback can't be replaced from inside itself: the call is refused, while Status is
        // allowed.
        nested = output->SetEventCallback(nullptr, nullptr);
        if (event.pass_count == 2) {
            // After the second pass the pointer is dead, so from then on the test uses only the
            // clock and the inbox.
            HostOutput::Destroy(output);
        }
    };
    ASSERT_EQ(output->SetEventCallback(&CallbackInbox::Deliver, &inbox), TSL_RESULT_OK);
    const auto song = Load(MarkerSong());
    ASSERT_EQ(output->Play(*song, TSL_PLAY_FLAG_LOOP, 0), TSL_RESULT_OK);
    rig.clock->AdvanceMilliseconds(1'600);
    // Waits until the first callback is done before the second pass is made, so the two calls are
    // seen one by one.
    ASSERT_EQ(inbox.WaitFor(1).size(), 1U);
    rig.clock->AdvanceMilliseconds(1'000);
    ASSERT_EQ(inbox.WaitFor(2).size(), 2U);
    EXPECT_EQ(nested.load(), TSL_RESULT_WRONG_MODE);
    // The output is destroyed by its own thread once the callback has
    // returned (its platform keeps the clock and the ports alive until
    // then): under AddressSanitizer a leak or a use after free would show.
}

}  // namespace
