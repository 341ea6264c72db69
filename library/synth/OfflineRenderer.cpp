#include "OfflineRenderer.h"

#include "base/TimeUnits.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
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
// A RIFF file's sizes are 32-bit; the chunks before the samples (RIFF, fmt,
// fact) take well under this allowance.
constexpr int64_t RiffMostBytes = 0xFFFF'FFFF;
constexpr int64_t HeaderAllowance = 4096;

int64_t BytesPerFrame(WavSampleFormat format)
{
    return Channels * (format == WavSampleFormat::Pcm16 ? 2 : 4);
}

// libsndfile writes a PEAK chunk into every RF64 file of floats (it leaves
// it out of plain WAV files when asked, not of RF64 ones), and that chunk
// holds the time of writing. Zeroing that time keeps the bytes a function
// of the samples alone. The chunk comes before the samples, within the
// header. False when the file cannot be mended.
bool ClearPeakTimestamp(const std::string& path)
{
    constexpr std::streamoff FirstChunk = 12;    // after "RIFF"/"RF64", its size, "WAVE"
    constexpr std::streamoff TimestampAt = 12;   // in PEAK: its id, size and version first
    constexpr std::streamoff HeaderEnd = 65536;  // the samples start well before this
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::streamoff at = FirstChunk;
    while (file && at < HeaderEnd) {
        std::array<char, 8> chunk{};
        file.seekg(at);
        if (!file.read(chunk.data(), chunk.size())) {
            return false;
        }
        const std::string id(chunk.data(), 4);
        if (id == "data") {
            return true;  // no PEAK chunk
        }
        if (id == "PEAK") {
            const std::array<char, 4> zero{};
            file.seekp(at + TimestampAt);
            return static_cast<bool>(file.write(zero.data(), zero.size()).flush());
        }
        uint32_t size = 0;
        for (int i = 3; i >= 0; --i) {
            size = size << 8 | static_cast<uint8_t>(chunk[4 + static_cast<size_t>(i)]);
        }
        at += 8 + static_cast<std::streamoff>(size) + (size & 1);
    }
    return false;
}

int64_t FramesAt(int64_t originNs, int64_t timeNs, int32_t sampleRate)
{
    return timeNs <= originNs ? 0 : FrameAtNanoseconds(timeNs - originNs, sampleRate);
}

}  // namespace

// Where the rendered frames go.
class OfflineRenderer::Sink {
public:
    virtual ~Sink() = default;
    // Takes `frames` interleaved stereo frames and says how many it kept;
    // sets `error` when keeping them failed.
    virtual int64_t Write(const float* samples, int32_t frames, std::string& error) = 0;
    // The most frames it keeps; 0 for no such bound.
    virtual int64_t Capacity() const { return 0; }
    // After the last Write; sets `error` when closing failed.
    virtual void Close(std::string& error) = 0;
};

// A WAV file through libsndfile.
class OfflineRenderer::WavSink final : public Sink {
public:
    // Null with `error` set when the file cannot be created.
    static std::unique_ptr<WavSink> Open(const std::string& path, WavSampleFormat format, int32_t sampleRate,
                                         std::optional<int64_t> plannedFrames, std::string& error)
    {
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = Channels;
        const bool fitsWav = plannedFrames && *plannedFrames <= MostWavFrames(format);
        info.format = (fitsWav ? SF_FORMAT_WAV : SF_FORMAT_RF64) |
                      (format == WavSampleFormat::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (file == nullptr) {
            error = "cannot write " + path + ": " + sf_strerror(nullptr);
            return nullptr;
        }
        std::unique_ptr<WavSink> sink(new WavSink);
        sink->file_ = file;
        sink->path_ = path;
        sink->peakChunk_ = !fitsWav && format == WavSampleFormat::Float32;
        if (fitsWav) {
            sink->mostFrames_ = MostWavFrames(format);
        } else {
            // A render that ends before 4 GiB (its song ended, the user
            // stopped it) is still a WAV file. Before any sample is written,
            // as libsndfile requires.
            sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
        }
        // Clip rather than wrap around; libsndfile converts float to 16 bits
        // by rounding, without dither, so the bytes follow from the samples
        // alone.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // The PEAK chunk of float files records when it was written: leave it
        // out so that the same song gives the same bytes.
        sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        return sink;
    }

    ~WavSink() override
    {
        if (file_ != nullptr) {
            sf_close(file_);
        }
    }
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;

    int64_t Write(const float* samples, int32_t frames, std::string& error) override
    {
        if (mostFrames_ > 0 && framesInFile_ + frames > mostFrames_) {
            error = "writing " + path_ +
                    " stopped at 4 GiB, the most a WAV file holds: the render went on "
                    "past the length it was planned with";
            return 0;
        }
        const sf_count_t written = sf_writef_float(file_, samples, frames);
        framesInFile_ += written;
        if (written != frames) {
            error = "writing " + path_ + " failed: " + sf_strerror(file_);
        }
        return written;
    }

    void Close(std::string& error) override
    {
        const int result = sf_close(file_);
        file_ = nullptr;
        if (result != 0 && error.empty()) {
            error = "closing " + path_ + " failed: " + sf_error_number(result);
        }
        if (peakChunk_ && error.empty() && !ClearPeakTimestamp(path_)) {
            error = "finishing " + path_ + " failed: its PEAK chunk was not found";
        }
    }

private:
    WavSink() = default;

    SNDFILE* file_ = nullptr;
    std::string path_;
    int64_t framesInFile_ = 0;  // taken by libsndfile
    int64_t mostFrames_ = 0;    // the file's limit, for a plain WAV file; 0 for none
    bool peakChunk_ = false;    // an RF64 file of floats, whose PEAK chunk has a time
};

// The caller's memory: the frames up to its capacity, the rest dropped.
class OfflineRenderer::BufferSink final : public Sink {
public:
    explicit BufferSink(FloatBuffer buffer) : buffer_(buffer) {}

    int64_t Write(const float* samples, int32_t frames, std::string& /*error*/) override
    {
        const int64_t kept = std::min<int64_t>(frames, buffer_.capacityFrames - held_);
        std::copy_n(samples, kept * Channels, buffer_.samples + held_ * Channels);
        held_ += kept;
        return kept;
    }
    int64_t Capacity() const override { return buffer_.capacityFrames; }
    void Close(std::string& /*error*/) override {}

private:
    FloatBuffer buffer_;
    int64_t held_ = 0;
};

struct OfflineRenderer::State {
    SynthEngine* engine = nullptr;
    int64_t originNs = 0;     // the clock's time at the first frame
    int64_t originFrame = 0;  // the engine's frame at that time
    int32_t sampleRate = SynthEngine::DefaultSampleRate;
    int64_t capacity = 0;  // the sink's, 0 for none
    std::atomic<int64_t> framesWritten{0};
    std::atomic<int64_t> renderedNs{0};
    std::atomic<bool> full{false};

    mutable std::mutex mutex;  // guards everything below
    std::unique_ptr<Sink> sink;
    std::string error;
    bool finished = false;
    int64_t framesDue = 0;       // of the time the clock has passed
    int64_t framesRendered = 0;  // by the engine
    int64_t framesKept = 0;      // by the sink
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
            framesWritten.store(capacity > 0 ? std::min(framesDue, capacity) : framesDue, std::memory_order_release);
        }
        full.store(capacity > 0 && framesDue >= capacity, std::memory_order_release);
        renderedNs.store(toNs - originNs, std::memory_order_release);
    }

    void RenderBlock(int32_t frames)
    {
        engine->Render(buffer.data(), frames);
        framesRendered += frames;
        // After a failed write the engine still runs, so that messages and
        // frames keep their places; the file stays short.
        if (error.empty()) {
            framesKept += sink->Write(buffer.data(), frames, error);
            if (!error.empty()) {
                framesWritten.store(framesKept, std::memory_order_release);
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
            sink->Close(error);
            sink.reset();
        }
        return error.empty();
    }
};

int64_t OfflineRenderer::MostWavFrames(WavSampleFormat format)
{
    return (RiffMostBytes - HeaderAllowance) / BytesPerFrame(format);
}

std::unique_ptr<OfflineRenderer> OfflineRenderer::Create(SynthEngine& engine, Platform::VirtualClock& clock,
                                                         const std::string& path, WavSampleFormat format,
                                                         std::string& error, std::optional<int64_t> plannedFrames)
{
    auto state = std::make_shared<State>();
    state->engine = &engine;
    state->sampleRate = engine.SampleRate();
    state->sink = WavSink::Open(path, format, state->sampleRate, plannedFrames, error);
    if (!state->sink) {
        return nullptr;
    }
    return Follow(clock, std::move(state));
}

std::unique_ptr<OfflineRenderer> OfflineRenderer::Create(SynthEngine& engine, Platform::VirtualClock& clock,
                                                         FloatBuffer buffer, std::string& error)
{
    if (buffer.samples == nullptr || buffer.capacityFrames < 1) {
        error = "the buffer has no room for a frame";
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->engine = &engine;
    state->sampleRate = engine.SampleRate();
    state->capacity = buffer.capacityFrames;
    state->sink = std::make_unique<BufferSink>(buffer);
    return Follow(clock, std::move(state));
}

std::unique_ptr<OfflineRenderer> OfflineRenderer::Follow(Platform::VirtualClock& clock, std::shared_ptr<State> state)
{
    state->buffer.resize(static_cast<size_t>(BlockFrames) * Channels);
    state->originNs = clock.NowNanoseconds();
    state->originFrame = state->engine->RenderedFrames();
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

bool OfflineRenderer::Full() const
{
    return state_->full.load(std::memory_order_acquire);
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
