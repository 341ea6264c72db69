#include "OfflineRenderer.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

// The engine renders behind the clock in blocks of this many frames (about
// 0.19 s at 44.1 kHz): FluidSynth renders a large block much faster than the
// same audio a millisecond (a player's timer period) at a time, and each
// block is one write to the file.
constexpr int32_t BlockFrames = 8192;
constexpr int Channels = 2;

int64_t FramesAt(int64_t originNs, int64_t timeNs, int32_t sampleRate)
{
    return timeNs <= originNs ? 0 : FrameAtNanoseconds(timeNs - originNs, sampleRate);
}

}  // namespace

struct OfflineRenderer::State {
    SynthEngine* engine = nullptr;
    int64_t originNs = 0;     // the clock's time at the file's first frame
    int64_t originFrame = 0;  // the engine's frame at that time
    int32_t sampleRate = SynthEngine::DefaultSampleRate;
    std::atomic<int64_t> framesWritten{0};
    std::atomic<int64_t> renderedNs{0};

    mutable std::mutex mutex;  // guards everything below
    SNDFILE* file = nullptr;
    std::string path;
    std::string error;
    bool finished = false;
    int64_t framesDue = 0;       // of the time the clock has passed
    int64_t framesRendered = 0;  // by the engine
    int64_t framesInFile = 0;    // taken by libsndfile
    std::vector<float> buffer;

    void Advance(int64_t toNs)
    {
        std::lock_guard lock(mutex);
        if (finished) {
            return;
        }
        framesDue = std::max(framesDue, FramesAt(originNs, toNs, sampleRate));
        while (framesDue - framesRendered >= BlockFrames) {
            RenderBlock(BlockFrames);
        }
        if (error.empty()) {
            framesWritten.store(framesDue, std::memory_order_release);
        }
        renderedNs.store(toNs - originNs, std::memory_order_release);
    }

    void RenderBlock(int32_t frames)
    {
        engine->Render(buffer.data(), frames);
        framesRendered += frames;
        // After a failed write the engine still runs, so that messages and
        // frames keep their places; the file stays short.
        if (error.empty()) {
            const sf_count_t written = sf_writef_float(file, buffer.data(), frames);
            framesInFile += written;
            if (written != frames) {
                error = "writing " + path + " failed: " + sf_strerror(file);
                framesWritten.store(framesInFile, std::memory_order_release);
            }
        }
    }

    bool Close()
    {
        std::lock_guard lock(mutex);
        if (!finished) {
            finished = true;
            while (framesRendered < framesDue) {
                RenderBlock(static_cast<int32_t>(std::min<int64_t>(framesDue - framesRendered, BlockFrames)));
            }
            const int result = sf_close(file);
            file = nullptr;
            if (result != 0 && error.empty()) {
                error = "closing " + path + " failed: " + sf_error_number(result);
            }
        }
        return error.empty();
    }
};

std::unique_ptr<OfflineRenderer> OfflineRenderer::Create(SynthEngine& engine, Platform::VirtualClock& clock,
                                                         const std::string& path, WavSampleFormat format,
                                                         std::string& error)
{
    auto state = std::make_shared<State>();
    state->engine = &engine;
    state->sampleRate = engine.SampleRate();
    state->path = path;

    SF_INFO info{};
    info.samplerate = state->sampleRate;
    info.channels = Channels;
    info.format = SF_FORMAT_WAV | (format == WavSampleFormat::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    state->file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (state->file == nullptr) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    // Clip rather than wrap around; libsndfile converts float to 16 bits by
    // rounding, without dither, so the bytes follow from the samples alone.
    sf_command(state->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk of float files records when it was written: leave it out
    // so that the same song gives the same bytes.
    sf_command(state->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    state->buffer.resize(static_cast<size_t>(BlockFrames) * Channels);

    state->originNs = clock.NowNanoseconds();
    state->originFrame = engine.RenderedFrames();
    clock.SetTimeObserver([state](int64_t /*fromNs*/, int64_t toNs) { state->Advance(toNs); });

    std::unique_ptr<OfflineRenderer> renderer(new OfflineRenderer());
    renderer->clock_ = &clock;
    renderer->following_ = true;
    renderer->state_ = std::move(state);
    return renderer;
}

OfflineRenderer::~OfflineRenderer()
{
    Finish();
}

bool OfflineRenderer::Finish()
{
    // Only once: a renderer made on this clock later has its own observer.
    if (following_) {
        following_ = false;
        clock_->SetTimeObserver(nullptr);
    }
    return state_->Close();
}

std::string OfflineRenderer::Error() const
{
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

int64_t OfflineRenderer::FramesWritten() const
{
    return state_->framesWritten.load(std::memory_order_acquire);
}

int64_t OfflineRenderer::RenderedNanoseconds() const
{
    return state_->renderedNs.load(std::memory_order_acquire);
}

int64_t OfflineRenderer::FrameNow() const
{
    return state_->originFrame + FramesAt(state_->originNs, clock_->NowNanoseconds(), state_->sampleRate);
}

FrameSource OfflineRenderer::NowFrameSource() const
{
    return [state = state_, clock = clock_] {
        return state->originFrame + FramesAt(state->originNs, clock->NowNanoseconds(), state->sampleRate);
    };
}

}  // namespace Tessaloop::Core::Synth
