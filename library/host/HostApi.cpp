// The C functions of the host interface: each checks its arguments, turns
// the handles into the objects behind them, and never lets an exception out.
#include "HostOutput.h"
#include "HostRender.h"
#include "HostSong.h"
#include "OutputListing.h"
#include "PerformanceLength.h"
#include "base/FloorDivision.h"
#include "base/TimeUnits.h"
#include "tessaloop/tessaloop.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

// The list handle is a real type derived from OutputListing, so it is made and deleted without a
// cast; outputs and songs are cast to and from their handles instead.
struct tsl_output_list : Tessaloop::Host::OutputListing {};

namespace {

using Tessaloop::Host::HostOutput;
using Tessaloop::Host::HostSong;
using Tessaloop::Host::OutputListing;

// The handle is the address of the HostOutput itself, so it is good only until the output is
// closed. Null stays null, and a caller that dereferences the result must check the handle first.
HostOutput* Of(tsl_output* output)
{
    return reinterpret_cast<HostOutput*>(output);
}
const HostOutput* Of(const tsl_output* output)
{
    return reinterpret_cast<const HostOutput*>(output);
}
const HostSong* Of(const tsl_song* song)
{
    return reinterpret_cast<const HostSong*>(song);
}

// Runs `work`, turning what it throws into a result.
template <typename Work> tsl_result Guarded(Work&& work) noexcept
{
    // The function is noexcept, so an exception that got past these handlers would end the
    // process; the call therefore stands inside the try. What `work` stored through the host's
    // pointers before throwing stays as it is.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return TSL_RESULT_OUT_OF_MEMORY;
    } catch (...) {
        return TSL_RESULT_INTERNAL;
    }
}

// A versioned structure the host gives: the defaults, overwritten by as
// much of the host's as it says it has.
template <typename Options> bool ReadVersioned(const Options* given, Options& options)
{
    static_assert(std::is_trivially_copyable_v<Options>);
    if (given == nullptr) {
        return true;
    }
    // A size too small to cover its own field cannot be a real one, as when the host left it at 0.
    if (given->size < sizeof given->size) {
        return false;
    }
    // The smaller size wins: if the host says 16 bytes and ours has 40, the fields past byte 16
    // keep their defaults; if it says 64, the bytes past 40 are not read.
    std::memcpy(&options, given, std::min<size_t>(given->size, sizeof options));
    // The copy brought the host's size along; from here on the size is our own.
    options.size = sizeof options;
    return true;
}

// A versioned structure filled for the host: as much of `filled` as the
// host's size holds, its size left as the host set it.
template <typename Record> bool WriteVersioned(Record* target, const Record& filled)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    if (target == nullptr || target->size < sizeof target->size) {
        return false;
    }
    const uint32_t size = target->size;
    // At least the size field itself, thanks to the check above, so the subtraction below cannot
    // wrap. With a 4-byte size field, a host size of 12 gets the 8 bytes after it.
    const size_t count = std::min<size_t>(size, sizeof filled);
    std::memcpy(reinterpret_cast<unsigned char*>(target) + sizeof size,
                reinterpret_cast<const unsigned char*>(&filled) + sizeof size, count - sizeof size);
    return true;
}

}  // namespace

extern "C" {

// The texts are literals: they last as long as the program and are not to be freed. A number
// without a case gets the default text.
const char* tsl_strerror(tsl_result result)
{
    switch (result) {
    case TSL_RESULT_OK: return "no error";
    case TSL_RESULT_FILE_NOT_FOUND: return "the file does not exist";
    case TSL_RESULT_FILE_OPEN: return "the file cannot be opened or read";
    case TSL_RESULT_DLS_NOT_LOADED: return "the DLS collection cannot be loaded";
    case TSL_RESULT_FILE_SIZE: return "the file is too large (2 GiB or more) or its size cannot be known";
    case TSL_RESULT_NOT_SMF: return "the data is not a Standard MIDI File";
    case TSL_RESULT_MALFORMED_SMF: return "the Standard MIDI File is malformed";
    case TSL_RESULT_UNSUPPORTED_SMF: return "the Standard MIDI File is of a kind not supported";
    case TSL_RESULT_DEVICE: return "the output cannot be opened";
    case TSL_RESULT_PLAY_START: return "playback cannot start: the output was lost";
    case TSL_RESULT_NOTHING: return "nothing to act on";
    case TSL_RESULT_INVALID_ARGUMENT: return "an argument is missing or out of range";
    case TSL_RESULT_NO_SUCH_OUTPUT: return "no output has this id";
    case TSL_RESULT_NOT_SUPPORTED: return "this output cannot do that";
    case TSL_RESULT_WRITE_FAILED: return "the WAV file cannot be made or written";
    case TSL_RESULT_CANCELLED: return "the render was cancelled";
    case TSL_RESULT_NO_SOUNDFONT: return "no SoundFont can be loaded";
    case TSL_RESULT_OUT_OF_MEMORY: return "out of memory";
    case TSL_RESULT_WRONG_MODE: return "events go to a callback and cannot be polled";
    case TSL_RESULT_INTERNAL: return "an unexpected fault inside the library";
    default: return "unknown result";
    }
}

const char* tsl_version(void)
{
    return TESSALOOP_HOST_VERSION;
}

tsl_result tsl_output_list_create(tsl_output_list** list)
{
    if (list == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        // If this throws, `*list` has not been touched, so the host does not see a half-made list.
        // On success the host owns it until tsl_output_list_free.
        auto* made = new tsl_output_list{OutputListing::OfSystem()};
        *list = made;
        return TSL_RESULT_OK;
    });
}

// Null counts as empty, so a loop over the count needs no check of its own.
size_t tsl_output_list_count(const tsl_output_list* list)
{
    return list != nullptr ? list->Count() : 0;
}

// The name in `info` points into the list's entry and is not a copy: it must not be used after
// tsl_output_list_free.
tsl_result tsl_output_list_get(const tsl_output_list* list, size_t index, tsl_output_info* info)
{
    const OutputListing::Entry* entry = list != nullptr ? list->At(index) : nullptr;
    if (entry == nullptr || info == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    *info = tsl_output_info{entry->id, entry->kind, entry->available ? 1 : 0, entry->name.c_str()};
    return TSL_RESULT_OK;
}

void tsl_output_list_free(tsl_output_list* list)
{
    delete list;
}

// A null pointer is ignored. The defaults name no SoundFont and no audio driver and ask for 44100
// Hz, 256 frames a period and realtime priority.
void tsl_output_options_init(tsl_output_options* options)
{
    if (options != nullptr) {
        *options = tsl_output_options{sizeof *options, nullptr, 44100, nullptr, 256, 1};
    }
}

tsl_result tsl_output_open(int32_t id, const tsl_output_options* options, tsl_output** output)
{
    tsl_output_options chosen;
    tsl_output_options_init(&chosen);
    if (output == nullptr || !ReadVersioned(options, chosen)) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        std::unique_ptr<HostOutput> opened;
        const tsl_result result = HostOutput::Open(id, chosen, opened);
        // Only a complete output leaves the unique_ptr; from then on the host owns it and gives it
        // back through tsl_output_close. On a failure `*output` is left as it was.
        if (result == TSL_RESULT_OK) {
            *output = reinterpret_cast<tsl_output*>(opened.release());
        }
        return result;
    });
}

// Null is ignored. Called from the event callback, this only marks the output, and its event
// thread deletes it after the callback returns; otherwise it is gone on return.
void tsl_output_close(tsl_output* output)
{
    HostOutput::Destroy(Of(output));
}

int32_t tsl_output_id(const tsl_output* output)
{
    return output != nullptr ? Of(output)->Id() : 0;
}

int32_t tsl_output_kind(const tsl_output* output)
{
    return output != nullptr ? Of(output)->Kind() : TSL_OUTPUT_SYNTHESIZER;
}

// `path` is left to AddDls, which looks at the output's kind first: an output that takes no DLS
// answers NOT_SUPPORTED even for a null path.
tsl_result tsl_output_add_dls(tsl_output* output, const char* path)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] { return Of(output)->AddDls(path); });
}

// On success the host owns the song and must give it to tsl_song_free; on a failure `*song` keeps
// its value.
tsl_result tsl_song_load_file(const char* path, tsl_song** song)
{
    if (path == nullptr || song == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        std::unique_ptr<HostSong> loaded;
        const tsl_result result = HostSong::LoadFile(path, loaded);
        if (result == TSL_RESULT_OK) {
            *song = reinterpret_cast<tsl_song*>(loaded.release());
        }
        return result;
    });
}

tsl_result tsl_song_load_memory(const void* data, size_t size, tsl_song** song)
{
    if (data == nullptr || song == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        std::unique_ptr<HostSong> loaded;
        const tsl_result result = HostSong::LoadMemory(data, size, loaded);
        if (result == TSL_RESULT_OK) {
            *song = reinterpret_cast<tsl_song*>(loaded.release());
        }
        return result;
    });
}

void tsl_song_free(tsl_song* song)
{
    // Cast back to the type it was made as, so that the right destructor runs; null is fine.
    delete reinterpret_cast<HostSong*>(song);
}

tsl_result tsl_song_get_summary(const tsl_song* song, tsl_song_summary* summary)
{
    if (song == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    tsl_song_summary filled{};
    filled.size = sizeof filled;
    Of(song)->Summary(filled);
    // A null `summary` or too small a size is noticed only here, after the work is done.
    return WriteVersioned(summary, filled) ? TSL_RESULT_OK : TSL_RESULT_INVALID_ARGUMENT;
}

// The milliseconds are rounded up, so the result is not shorter than the performance: 1,500,000 ns
// plus 999,999 is 2,499,999, which divides down to 2 ms. An exact 2,000,000 stays 2.
tsl_result tsl_song_performance_length(const tsl_song* song, uint32_t flags, int32_t start_tick, int32_t tempo,
                                       int32_t passes, int64_t* milliseconds)
{
    if (song == nullptr || milliseconds == nullptr || start_tick < 0) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        // The same limits as in HostOutput::SetTempo, so the length is that of the tempo an output
        // would really play at.
        const int32_t factor = std::clamp(tempo, HostOutput::SlowestTempo, HostOutput::FastestTempo);
        const std::optional<int64_t> length =
            Tessaloop::Host::PerformanceLengthNanoseconds(*Of(song), flags, start_tick, factor, passes);
        if (!length) {
            return TSL_RESULT_NOT_SUPPORTED;
        }
        *milliseconds = Tessaloop::Core::FloorDivide<int64_t>(*length + Tessaloop::Core::NanosecondsPerMillisecond - 1,
                                                              Tessaloop::Core::NanosecondsPerMillisecond);
        return TSL_RESULT_OK;
    });
}

// A negative tick is refused here, while tsl_output_seek takes one and moves it to 0.
tsl_result tsl_output_play(tsl_output* output, const tsl_song* song, uint32_t flags, int32_t start_tick)
{
    if (output == nullptr || song == nullptr || start_tick < 0) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] { return Of(output)->Play(*Of(song), flags, start_tick); });
}

tsl_result tsl_output_stop(tsl_output* output, int32_t fade_ms)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] { return Of(output)->Stop(fade_ms); });
}

tsl_result tsl_output_pause(tsl_output* output)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] { return Of(output)->Pause(); });
}

tsl_result tsl_output_resume(tsl_output* output)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] { return Of(output)->Resume(); });
}

tsl_result tsl_output_seek(tsl_output* output, int32_t tick)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] { return Of(output)->Seek(tick); });
}

// A value out of range is no error: SetTempo moves it to the nearest limit. Guarded is still
// needed, since locking a mutex may throw.
tsl_result tsl_output_set_tempo(tsl_output* output, int32_t thousandths)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        Of(output)->SetTempo(thousandths);
        return TSL_RESULT_OK;
    });
}

tsl_result tsl_output_set_pitch(tsl_output* output, int32_t bend)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        Of(output)->SetPitch(bend);
        return TSL_RESULT_OK;
    });
}

// The limits depend on the kind of output, so the same number may be clamped on one and taken as
// it is on another.
tsl_result tsl_output_set_volume(tsl_output* output, int32_t volume)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        Of(output)->SetVolume(volume);
        return TSL_RESULT_OK;
    });
}

// Each pointer may be null on its own. With a null output neither value is written, so the host
// should set them beforehand.
void tsl_output_volume_range(const tsl_output* output, int32_t* quietest, int32_t* loudest)
{
    if (output == nullptr) {
        return;
    }
    const auto range = Of(output)->VolumeRange();
    if (quietest != nullptr) {
        *quietest = range.quietest;
    }
    if (loudest != nullptr) {
        *loudest = range.loudest;
    }
}

tsl_result tsl_output_get_status(tsl_output* output, tsl_status* status)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        tsl_status filled{};
        filled.size = sizeof filled;
        Of(output)->Status(filled);
        return WriteVersioned(status, filled) ? TSL_RESULT_OK : TSL_RESULT_INVALID_ARGUMENT;
    });
}

// A null callback ends the calls and lets the host poll again.
tsl_result tsl_output_set_event_callback(tsl_output* output, tsl_event_callback callback, void* user_data)
{
    if (output == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] { return Of(output)->SetEventCallback(callback, user_data); });
}

// `event` is written only when the result is OK; NOTHING leaves it as it was.
tsl_result tsl_output_poll_event(tsl_output* output, tsl_event* event)
{
    if (output == nullptr || event == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] { return Of(output)->PollEvent(*event); });
}

void tsl_render_options_init(tsl_render_options* options)
{
    if (options == nullptr) {
        return;
    }
    *options = tsl_render_options{};
    options->size = sizeof *options;
    options->output_id = TSL_OUTPUT_ID_SYNTHESIZER;
    options->play_flags = TSL_PLAY_FLAG_LOOP;
    options->tempo = 1000;
    options->effects = 1;
    options->sample_rate = 44100;
}

tsl_result tsl_render_to_wav(const tsl_song* song, const char* path, const tsl_render_options* options,
                             tsl_render_result* result)
{
    tsl_render_options chosen;
    tsl_render_options_init(&chosen);
    if (song == nullptr || path == nullptr || !ReadVersioned(options, chosen)) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        tsl_render_result filled{};
        filled.size = sizeof filled;
        const tsl_result rendered = Tessaloop::Host::RenderToWav(*Of(song), path, chosen, filled);
        // `result` is optional. Too small a size in it is let pass, since the WAV file is already
        // written and the render did succeed.
        if (rendered == TSL_RESULT_OK && result != nullptr) {
            static_cast<void>(WriteVersioned(result, filled));
        }
        return rendered;
    });
}

tsl_result tsl_render_to_buffer(const tsl_song* song, float* samples, int64_t capacity_frames,
                                const tsl_render_options* options, tsl_render_result* result)
{
    tsl_render_options chosen;
    tsl_render_options_init(&chosen);
    // The capacity counts frames, not floats; zero or less is refused before any work.
    if (song == nullptr || samples == nullptr || capacity_frames <= 0 || !ReadVersioned(options, chosen)) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        tsl_render_result filled{};
        filled.size = sizeof filled;
        const tsl_result rendered =
            Tessaloop::Host::RenderToBuffer(*Of(song), samples, capacity_frames, chosen, filled);
        if (rendered == TSL_RESULT_OK && result != nullptr) {
            static_cast<void>(WriteVersioned(result, filled));
        }
        return rendered;
    });
}

}  // extern "C"
