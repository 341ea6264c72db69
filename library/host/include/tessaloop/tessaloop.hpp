// libtessaloop for C++ (C++17 or later): the C interface of tessaloop.h
// with RAII handles, exceptions carrying a std::error_code, and standard
// types. Header-only: it adds nothing to the library's binary interface.
//
//   tessaloop::Song song = tessaloop::Song::load_file("song.mid");
//   tessaloop::Output output = tessaloop::Output::open(TSL_OUTPUT_ID_SYNTHESIZER);
//   output.on_event([](const tsl_event& event) { ... });   // on the library's event thread
//   output.play(song, TSL_PLAY_FLAG_LOOP);
//
// Every function that can fail throws tessaloop::error (a std::system_error
// whose code() is in tessaloop::category(), its value the tsl_result) unless
// it says otherwise. Threads and lifetimes are those of tessaloop.h.
#ifndef TESSALOOP_TESSALOOP_HPP
#define TESSALOOP_TESSALOOP_HPP

#include "tessaloop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessaloop {

// ------------------------------------------------------------------ errors

// The category of the library's result codes; messages from tsl_strerror.
class result_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "tessaloop"; }
    std::string message(int code) const override { return tsl_strerror(static_cast<tsl_result>(code)); }
};

// Error categories compare by address, so two codes with the same value match only if they share
// this one object. The function-local static is built once, on the first call, even when threads
// race for it.
inline const std::error_category& category() noexcept
{
    static const result_category instance;
    return instance;
}

inline std::error_code make_error_code(tsl_result result) noexcept
{
    return {static_cast<int>(result), category()};
}

class error : public std::system_error {
public:
    explicit error(tsl_result result) : std::system_error(make_error_code(result)) {}
    tsl_result result() const noexcept { return static_cast<tsl_result>(code().value()); }
};

// Throws for any result but TSL_RESULT_OK.
inline void check(tsl_result result)
{
    if (result != TSL_RESULT_OK) {
        throw error(result);
    }
}

// ------------------------------------------------------------------ outputs

struct OutputInfo {
    int32_t id = 0;
    int32_t kind = TSL_OUTPUT_SYNTHESIZER;  // TSL_OUTPUT_*
    bool available = false;
    std::string name;
};

// The outputs of this system now (tsl_output_list_create).
inline std::vector<OutputInfo> list_outputs()
{
    tsl_output_list* list = nullptr;
    check(tsl_output_list_create(&list));
    // Owned only after check has passed, and before anything else can throw: a failed reserve,
    // push_back or tsl_output_list_get below still frees the list on the way out.
    const std::unique_ptr<tsl_output_list, void (*)(tsl_output_list*)> owned(list, &tsl_output_list_free);
    std::vector<OutputInfo> outputs;
    const size_t count = tsl_output_list_count(list);
    outputs.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        tsl_output_info info{};
        check(tsl_output_list_get(list, i, &info));
        // Filled by position, so the order must follow the fields of OutputInfo; id and kind are
        // both int32_t and would swap without a compile error. The name becomes a std::string
        // here, so the entry does not need the list that is freed on return.
        outputs.push_back({info.id, info.kind, info.available != 0, info.name});
    }
    return outputs;
}

struct OutputOptions {
    std::string soundfont;     // empty: the system's General MIDI SoundFont
    int32_t sample_rate = 44100;
    std::string audio_driver;  // empty: the first that opens
    int32_t period_frames = 256;
    bool realtime_priority = true;
};

// ------------------------------------------------------------------ songs

struct SongSummary {
    int32_t time_base = 0;
    int32_t total_ticks = 0;
    int32_t total_ms = 0;
    int32_t first_note_tick = -1;
    int32_t last_note_tick = -1;
    int32_t loop_tick = -1;
    int32_t loop_kind = TSL_LOOP_NONE;  // TSL_LOOP_*
    int32_t track_count = 0;
    int32_t bars = 0;
    std::vector<tsl_time_signature> time_signatures;
};

// Sole owner of a tsl_song. The unique_ptr makes it movable but not copyable, and the private
// constructor is reached only after a load has passed check. A moved-from Song holds null, and
// get() returns that.
class Song {
public:
    static Song load_file(const std::string& path)
    {
        tsl_song* song = nullptr;
        check(tsl_song_load_file(path.c_str(), &song));
        return Song(song);
    }

    // The bytes are copied.
    static Song load_memory(const void* data, size_t size)
    {
        tsl_song* song = nullptr;
        check(tsl_song_load_memory(data, size, &song));
        return Song(song);
    }

    SongSummary summary() const
    {
        tsl_song_summary summary{};
        // The struct is zeroed and given its own size before the call; status() and the render
        // functions do the same with theirs.
        summary.size = sizeof summary;
        check(tsl_song_get_summary(song_.get(), &summary));
        SongSummary copy;
        copy.time_base = summary.time_base;
        copy.total_ticks = summary.total_ticks;
        copy.total_ms = summary.total_ms;
        copy.first_note_tick = summary.first_note_tick;
        copy.last_note_tick = summary.last_note_tick;
        copy.loop_tick = summary.loop_tick;
        copy.loop_kind = summary.loop_kind;
        copy.track_count = summary.track_count;
        copy.bars = summary.bars;
        copy.time_signatures.assign(summary.time_signatures,
                                    summary.time_signatures + summary.time_signature_count);
        return copy;
    }

    // Borrowed: the Song still frees it, so the pointer must not outlive the Song or be freed by
    // the caller.
    const tsl_song* get() const noexcept { return song_.get(); }

private:
    explicit Song(tsl_song* song) : song_(song, &tsl_song_free) {}

    std::unique_ptr<tsl_song, void (*)(tsl_song*)> song_;
};

// ------------------------------------------------------------------ playing

struct Status {
    int32_t state = TSL_PLAYER_STOPPED;  // TSL_PLAYER_*
    int32_t tempo_bpm = 0;
    int32_t tick = 0;
    int32_t time_ms = 0;
    int32_t pass_count = 0;
};

// Owns one open output and the handler its events go to. The library is given a raw pointer to
// that handler, so the two members move together, and the callback is cleared or the output closed
// before the handler is destroyed.
class Output {
public:
    using EventHandler = std::function<void(const tsl_event&)>;

    static Output open(int32_t id, const OutputOptions& options = {})
    {
        tsl_output_options given;
        tsl_output_options_init(&given);
        // An empty string becomes null. A set one is lent as a pointer into options, which lives
        // until open returns, even when it is the default temporary.
        given.soundfont = options.soundfont.empty() ? nullptr : options.soundfont.c_str();
        given.sample_rate = options.sample_rate;
        given.audio_driver = options.audio_driver.empty() ? nullptr : options.audio_driver.c_str();
        given.period_frames = options.period_frames;
        given.realtime_priority = options.realtime_priority ? 1 : 0;
        tsl_output* output = nullptr;
        check(tsl_output_open(id, &given, &output));
        return Output(output);
    }

    // Closing the output ends its event thread before the handler goes.
    ~Output() { reset(); }
    // The handler lives on the heap, so moving the unique_ptr leaves its address unchanged, and
    // the pointer already given to the library stays valid without registering again. The source
    // keeps a null output_, so its destructor does not close this one.
    Output(Output&& other) noexcept
        : output_(std::exchange(other.output_, nullptr)), handler_(std::move(other.handler_))
    {
    }
    Output& operator=(Output&& other) noexcept
    {
        // Without this test a self-move would close the output and then take over its own null.
        if (this != &other) {
            reset();
            output_ = std::exchange(other.output_, nullptr);
            handler_ = std::move(other.handler_);
        }
        return *this;
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    int32_t id() const noexcept { return tsl_output_id(output_); }
    int32_t kind() const noexcept { return tsl_output_kind(output_); }

    void add_dls(const std::string& path) { check(tsl_output_add_dls(output_, path.c_str())); }
    void play(const Song& song, uint32_t flags = TSL_PLAY_FLAG_LOOP, int32_t start_tick = 0)
    {
        check(tsl_output_play(output_, song.get(), flags, start_tick));
    }
    void stop(int32_t fade_ms = 0) { check(tsl_output_stop(output_, fade_ms)); }
    void pause() { check(tsl_output_pause(output_)); }
    void resume() { check(tsl_output_resume(output_)); }
    void seek(int32_t tick) { check(tsl_output_seek(output_, tick)); }
    void set_tempo(int32_t thousandths) { check(tsl_output_set_tempo(output_, thousandths)); }
    void set_pitch(int32_t bend) { check(tsl_output_set_pitch(output_, bend)); }
    void set_volume(int32_t volume) { check(tsl_output_set_volume(output_, volume)); }
    std::pair<int32_t, int32_t> volume_range() const noexcept
    {
        int32_t quietest = 0;
        int32_t loudest = 0;
        tsl_output_volume_range(output_, &quietest, &loudest);
        return {quietest, loudest};
    }

    Status status()
    {
        tsl_status status{};
        status.size = sizeof status;
        check(tsl_output_get_status(output_, &status));
        // Filled by position: the five values are all int32_t, so reordering the fields of Status
        // without the same change here would mix them up silently.
        return {status.state, status.tempo_bpm, status.tick, status.time_ms, status.pass_count};
    }

    // Events go to `handler` on the library's event thread from now on; an
    // empty handler goes back to polling. Not from within a handler.
    void on_event(EventHandler handler)
    {
        // The old handler stays until the thread no longer calls it.
        check(tsl_output_set_event_callback(output_, nullptr, nullptr));
        handler_.reset();
        if (!handler) {
            return;
        }
        // Stored before it is registered, since an event can arrive as soon as the call below has
        // the pointer.
        handler_ = std::make_unique<EventHandler>(std::move(handler));
        check(tsl_output_set_event_callback(output_, &Output::Deliver, handler_.get()));
    }

    // The oldest event waiting, if any (without a handler).
    std::optional<tsl_event> poll_event()
    {
        tsl_event event{};
        // Looked at before check because an empty queue is an ordinary answer, and check would
        // throw for TSL_RESULT_NOTHING. Any other result but TSL_RESULT_OK still throws.
        const tsl_result result = tsl_output_poll_event(output_, &event);
        if (result == TSL_RESULT_NOTHING) {
            return std::nullopt;
        }
        check(result);
        return event;
    }

    tsl_output* get() noexcept { return output_; }

private:
    explicit Output(tsl_output* output) : output_(output) {}

    // Shared by the destructor and move assignment. The exchange nulls output_ before the close,
    // so a later reset cannot close the same handle again.
    void reset() noexcept
    {
        tsl_output_close(std::exchange(output_, nullptr));
        handler_.reset();
    }

    // The C callback is a plain function with a void* beside it, so this static function turns the
    // pointer registered by on_event back into an EventHandler and calls it. The cast is
    // unchecked: on_event must keep registering exactly that type.
    static void Deliver(const tsl_event* event, void* handler)
    {
        (*static_cast<EventHandler*>(handler))(*event);
    }

    tsl_output* output_ = nullptr;
    std::unique_ptr<EventHandler> handler_;
};

// ------------------------------------------------------------------ rendering

struct RenderOptions {
    int32_t output_id = TSL_OUTPUT_ID_SYNTHESIZER;
    uint32_t play_flags = TSL_PLAY_FLAG_LOOP;
    int32_t start_tick = 0;
    int32_t passes = 0;      // 0: no such bound
    int64_t max_frames = 0;  // 0: no such bound
    int32_t tempo = 1000;
    int32_t pitch = 0;
    int32_t volume = 0;
    bool effects = true;
    bool float_samples = false;
    int32_t sample_rate = 44100;
    std::string soundfont;
    std::vector<std::string> dls_paths;
    // Frames done and expected (-1: not known); false cancels the render.
    std::function<bool(int64_t, int64_t)> progress;
};

struct RenderResult {
    int64_t frames = 0;
    int32_t sample_rate = 0;
    int32_t passes = 0;
};

namespace detail {

// The C options for `options`, pointing into it and into `paths`.
inline tsl_render_options ToC(const RenderOptions& options, std::vector<const char*>& paths)
{
    tsl_render_options given;
    tsl_render_options_init(&given);
    given.output_id = options.output_id;
    given.play_flags = options.play_flags;
    given.start_tick = options.start_tick;
    given.passes = options.passes;
    given.max_frames = options.max_frames;
    given.tempo = options.tempo;
    given.pitch = options.pitch;
    given.volume = options.volume;
    given.effects = options.effects ? 1 : 0;
    given.float_samples = options.float_samples ? 1 : 0;
    given.sample_rate = options.sample_rate;
    given.soundfont = options.soundfont.empty() ? nullptr : options.soundfont.c_str();
    // The C struct takes an array of char pointers, so the strings are lent through paths. Its
    // data() is read only after the loop, because push_back can move the array. The caller passes
    // paths in empty, as older entries would be sent along too.
    for (const std::string& path : options.dls_paths) {
        paths.push_back(path.c_str());
    }
    given.dls_paths = paths.empty() ? nullptr : paths.data();
    given.dls_count = paths.size();
    if (options.progress) {
        // A lambda without captures converts to a C function pointer, so the std::function travels
        // separately as user data. The sense flips here: true, to go on, becomes 0, and false, to
        // cancel, becomes 1.
        given.progress = [](int64_t done, int64_t expected, void* progress) -> int {
            return (*static_cast<const std::function<bool(int64_t, int64_t)>*>(progress))(done, expected) ? 0 : 1;
        };
        given.progress_user_data = const_cast<std::function<bool(int64_t, int64_t)>*>(&options.progress);
    }
    return given;
}

inline RenderResult FromC(const tsl_render_result& result)
{
    return {result.frames, result.sample_rate, result.passes};
}

}  // namespace detail

inline RenderResult render_to_wav(const Song& song, const std::string& path, const RenderOptions& options = {})
{
    // Declared here rather than inside ToC because given points into it, so it has to live until
    // the render call returns. The same goes for options.
    std::vector<const char*> paths;
    const tsl_render_options given = detail::ToC(options, paths);
    tsl_render_result result{};
    result.size = sizeof result;
    check(tsl_render_to_wav(song.get(), path.c_str(), &given, &result));
    return detail::FromC(result);
}

// Interleaved stereo samples: 2 x frames floats, at most 2 x capacity_frames.
inline std::vector<float> render_to_buffer(const Song& song, int64_t capacity_frames,
                                           const RenderOptions& options = {}, RenderResult* rendered = nullptr)
{
    // A frame is two samples, so a capacity of 100 frames takes 200 floats. The library is told
    // the capacity in frames, not floats.
    std::vector<float> samples(static_cast<size_t>(capacity_frames) * 2);
    std::vector<const char*> paths;
    const tsl_render_options given = detail::ToC(options, paths);
    tsl_render_result result{};
    result.size = sizeof result;
    check(tsl_render_to_buffer(song.get(), samples.data(), capacity_frames, &given, &result));
    // Cuts off what was not rendered: with 60 frames done of 100, the vector goes from 200 floats
    // to 120.
    samples.resize(static_cast<size_t>(result.frames) * 2);
    if (rendered != nullptr) {
        *rendered = detail::FromC(result);
    }
    return samples;
}

}  // namespace tessaloop

#endif  // TESSALOOP_TESSALOOP_HPP
