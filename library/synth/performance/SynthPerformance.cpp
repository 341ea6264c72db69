#include "SynthPerformance.h"

#include "PerformanceClock.h"
#include "SegmentPlayer.h"
#include "SynthSegment.h"
#include "base/MidiNumbers.h"
#include "base/SongTime.h"
#include "base/TempoFactor.h"
#include "platform/directmusic/MasterVolume.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

constexpr int32_t SlowestTempo = 10;       // 0.01
constexpr int32_t FastestTempo = 100'000;  // 100
constexpr int32_t QuietestVolume = DM::QuietestMasterVolume;
constexpr int32_t LoudestVolume = DM::LoudestMasterVolume;
// Hundredths of a decibel per factor of ten in amplitude.
constexpr double HundredthsPerDecade = 2000.0;

// The host's side of the performance. Control calls take effect at the
// engine frame of "now" (never before a frame the player has been asked
// about, nor before an earlier call's): the player applies them exactly
// there, and the performance's clock follows them at the same frames.
class SynthPerformance final : public DM::Performance {
public:
    explicit SynthPerformance(std::shared_ptr<EngineOutputs> outputs) : outputs_(std::move(outputs)) {}
    ~SynthPerformance() override { CloseDown(); }
    SynthPerformance(const SynthPerformance&) = delete;
    SynthPerformance& operator=(const SynthPerformance&) = delete;

    // The path type, channels and features ask for what every output has:
    // stereo with reverb, 16 channels of General MIDI.
    bool InitAudio(void*, uint32_t, uint32_t, uint32_t) override
    {
        std::lock_guard lock(mutex_);
        ShutDown();
        EngineSettings settings;
        settings.effects = EngineSettings::Effects{true, true};
        std::string error;
        std::unique_ptr<EngineOutput> output = outputs_ ? outputs_->Open(settings, error) : nullptr;
        if (!output) {
            return false;
        }
        SynthEngine& engine = output->Engine();
        normalGain_ = fluid_synth_get_gain(engine.Synth());
        player_ = std::make_shared<SegmentPlayer>(engine.RenderedFrames());
        engine.SetBlockSource(player_);
        output_ = std::move(output);
        lastFrame_ = std::max(output_->NowFrame(), player_->NextFrame());
        clock_.emplace(lastFrame_, engine.SampleRate(), thousandths_);
        if (volume_ != 0) {
            engine.QueueGain(lastFrame_, Gain());
        }
        return true;
    }

    bool PlaySegmentEx(DM::Segment& segment, std::unique_ptr<DM::SegmentState>& state) override
    {
        std::lock_guard lock(mutex_);
        const auto* ours = dynamic_cast<const SynthSegment*>(&segment);
        // Once the output is lost no block comes to take the song: nothing
        // is posted that would only pile up.
        if (!output_ || output_->Lost() || ours == nullptr) {
            return false;
        }
        std::shared_ptr<const SegmentPlan> plan = ours->Plan();
        const int32_t rate = output_->Engine().SampleRate();
        PlayerCommand command;
        command.kind = PlayerCommand::Kind::Play;
        command.frame = Now();
        command.plan = plan;
        command.thousandths = thousandths_;
        command.rate = rate;
        const int64_t frame = Post(std::move(command));
        const int64_t startTime = clock_->Play(frame, plan, rate);
        state = std::make_unique<SynthSegmentState>(static_cast<DM::MusicTime>(startTime), plan->startPoint);
        played_ = true;
        kept_.push_back(std::move(plan));
        return true;
    }

    bool Stop() override
    {
        std::lock_guard lock(mutex_);
        if (!output_) {
            return false;
        }
        PlayerCommand command;
        command.kind = PlayerCommand::Kind::Stop;
        command.frame = Now();
        clock_->Stop(Post(std::move(command)));
        return true;
    }

    bool GetTime(DM::MusicTime& time) override
    {
        std::lock_guard lock(mutex_);
        if (!output_) {
            return false;
        }
        lastFrame_ = Now();
        time = static_cast<DM::MusicTime>(clock_->At(lastFrame_));
        return true;
    }

    bool SetMasterTempo(float factor) override
    {
        if (!std::isfinite(factor) || !(factor > 0.0F)) {
            return false;
        }
        const int32_t thousandths =
            std::clamp(TempoFactor::FromFloat(factor).Thousandths(), SlowestTempo, FastestTempo);
        std::lock_guard lock(mutex_);
        thousandths_ = thousandths;
        if (output_) {
            PlayerCommand command;
            command.kind = PlayerCommand::Kind::Tempo;
            command.frame = Now();
            command.thousandths = thousandths;
            clock_->SetTempo(Post(std::move(command)), thousandths);
        }
        return true;
    }

    bool SetMasterVolume(int32_t hundredthsOfDecibel) override
    {
        std::lock_guard lock(mutex_);
        volume_ = std::clamp(hundredthsOfDecibel, QuietestVolume, LoudestVolume);
        if (output_) {
            lastFrame_ = Now();
            output_->Engine().QueueGain(lastFrame_, Gain());
        }
        return true;
    }

    bool CloseDown() override
    {
        std::lock_guard lock(mutex_);
        ShutDown();
        return true;
    }

    bool OutputLost() const override
    {
        std::lock_guard lock(mutex_);
        return output_ && output_->Lost();
    }

private:
    int64_t Now() { return std::max(output_->NowFrame(), lastFrame_); }

    int64_t Post(PlayerCommand command)
    {
        // Once the output is lost no block takes the player's commands: they
        // would only pile up.
        if (output_->Lost()) {
            lastFrame_ = Now();
            return lastFrame_;
        }
        lastFrame_ = player_->Post(std::move(command));
        // Plans the player has let go of (the host's is the last reference).
        std::erase_if(kept_, [](const std::shared_ptr<const SegmentPlan>& plan) { return plan.use_count() == 1; });
        return lastFrame_;
    }

    float Gain() const { return static_cast<float>(normalGain_ * std::pow(10.0, volume_ / HundredthsPerDecade)); }

    // Takes the player off the engine, lets it queue what it still owes,
    // then silences what it played and
    // gives the engine its gain back, at a frame after everything the
    // player queued: an engine shared with other outputs is left as it was
    // found.
    void ShutDown()
    {
        if (!output_) {
            return;
        }
        SynthEngine& engine = output_->Engine();
        engine.ClearBlockSource(player_.get());
        const int64_t frame = std::max(Now(), player_->NextFrame());
        // What the engine has not asked for yet (a stop just posted among
        // it) goes now, up to the frame.
        player_->Flush(engine, frame);
        if (played_) {
            for (int channel = 0; channel < Midi::ChannelCount; ++channel) {
                const uint8_t status = Midi::ChannelStatus(Midi::ControlChange, channel);
                engine.QueueShortMessage(frame, status, Midi::AllNotesOff, 0);
                engine.QueueShortMessage(frame, status, Midi::AllSoundOff, 0);
            }
        }
        engine.QueueGain(frame, normalGain_);
        clock_.reset();
        player_.reset();
        kept_.clear();
        output_.reset();
        lastFrame_ = 0;
        played_ = false;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<EngineOutputs> outputs_;
    std::unique_ptr<EngineOutput> output_;
    std::shared_ptr<SegmentPlayer> player_;
    std::optional<PerformanceClock> clock_;
    // The plans sent to the player, held until it has let go of them, so
    // that none is freed on the rendering thread.
    std::vector<std::shared_ptr<const SegmentPlan>> kept_;
    int32_t thousandths_ = TempoFactor::One;
    int32_t volume_ = 0;
    float normalGain_ = 0.0F;
    int64_t lastFrame_ = 0;
    bool played_ = false;  // a segment was started on this output
};

}  // namespace

std::unique_ptr<DM::Performance> CreateSynthPerformance(std::shared_ptr<EngineOutputs> outputs)
{
    return std::make_unique<SynthPerformance>(std::move(outputs));
}

}  // namespace Tessaloop::Core::Synth
