// A host of libtessaloop in C++, through its wrapper: lists the outputs,
// loads a song and prints its summary, plays it in a loop on the built-in
// synthesizer until its first pass ends, then renders it into memory and into
// a WAV file. The same steps and the same printout as examples/c/host.c.
//
//   host SONG.mid [OUT.wav]        exit 0 when everything worked
#include <tessaloop/tessaloop.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int64_t BufferFrames = 2 * 44100;
constexpr std::chrono::seconds Timeout{60};

void PrintSummary(const tessaloop::Song& song)
{
    const tessaloop::SongSummary summary = song.summary();
    std::printf("song: %d tracks, %d ticks a quarter, %d ticks, %d ms, %d bars, notes %d to %d, loop %d (kind %d)\n",
                summary.track_count, summary.time_base, summary.total_ticks, summary.total_ms, summary.bars,
                summary.first_note_tick, summary.last_note_tick, summary.loop_tick, summary.loop_kind);
    for (const tsl_time_signature& signature : summary.time_signatures) {
        std::printf("time signature: %d/%d from bar %d (tick %d)\n", signature.numerator, signature.denominator,
                    signature.bar + 1, signature.tick);
    }
}

// Plays `song` eight times as fast until the first pass through its end;
// false when something else came first or nothing within the timeout.
bool PlayFirstPass(const tessaloop::Song& song)
{
    std::mutex mutex;
    std::condition_variable changed;
    int32_t first = 0;  // the first event's TSL_EVENT_*
    // Declared after what its handler uses: closed (its event thread ended) first.
    tessaloop::Output output = tessaloop::Output::open(TSL_OUTPUT_ID_SYNTHESIZER);
    output.on_event([&](const tsl_event& event) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (first == 0) {
            first = event.type;
            changed.notify_one();
        }
    });
    output.set_tempo(8000);
    output.play(song, TSL_PLAY_FLAG_LOOP);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, Timeout, [&] { return first != 0; });
    if (first != TSL_EVENT_PASS_ENDED) {
        std::fprintf(stderr, "host: no pass ended within %d s (event %d)\n", static_cast<int>(Timeout.count()), first);
        return false;
    }
    lock.unlock();
    output.stop();
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: host SONG.mid [OUT.wav]\n");
        return 2;
    }
    const std::string wav = argc > 2 ? argv[2] : "host.wav";
    try {
        std::printf("libtessaloop %s\n", tsl_version());
        for (const tessaloop::OutputInfo& output : tessaloop::list_outputs()) {
            std::printf("output %d: %s%s\n", output.id, output.name.c_str(),
                        output.available ? "" : " (not available)");
        }
        const tessaloop::Song song = tessaloop::Song::load_file(argv[1]);
        PrintSummary(song);
        if (!PlayFirstPass(song)) {
            return EXIT_FAILURE;
        }
        std::printf("played: the first pass ended\n");

        tessaloop::RenderOptions options;
        tessaloop::RenderResult rendered;
        const std::vector<float> samples = tessaloop::render_to_buffer(song, BufferFrames, options, &rendered);
        float peak = 0;
        for (const float sample : samples) {
            peak = std::max(peak, std::abs(sample));
        }
        std::printf("buffer: %lld frames at %d Hz, peak %.3f\n", static_cast<long long>(rendered.frames),
                    rendered.sample_rate, peak);
        options.passes = 1;
        rendered = tessaloop::render_to_wav(song, wav, options);
        std::printf("wav: %lld frames at %d Hz, %d passes\n", static_cast<long long>(rendered.frames),
                    rendered.sample_rate, rendered.passes);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "host: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
