/*
 * libtessaloop: plays Standard MIDI Files in a loop inside a host program.
 *
 * The host interface of Tessaloop, in C with opaque handles and no state of
 * its own beyond them: a host may open several outputs at once, each with a
 * player of its own, load any number of songs, and render songs offline.
 *
 *   tsl_output_list   the outputs this system has (a snapshot)
 *   tsl_output        one opened output with its player
 *   tsl_song          one loaded song with its summary
 *   tsl_render_*      a song rendered offline to a WAV file or to memory
 *
 * Conventions:
 * - Every call that can fail returns a tsl_result: TSL_RESULT_OK (0) or a
 *   code that tsl_strerror() describes. The codes below 100 are those of the
 *   Tessaloop3 exports (tessaloop3.h) where they mean the same.
 * - Out-parameters are written only on success.
 * - Strings are NUL-terminated. File paths are passed to the system as they
 *   are (bytes on Linux); texts the library gives are UTF-8.
 * - Handles are owned by the host from the call that makes them to the call
 *   that frees them; NULL given to a free or close call does nothing.
 * - Threads: every call on one output takes that output's lock, so an output
 *   may be used from several threads; songs are immutable once loaded and may
 *   be used from any thread, and played on several outputs at once. Nothing
 *   is ever called back from a real-time thread (audio or timer).
 * - Structures with a `size` field are versioned: set it to sizeof the
 *   structure you pass (the *_init functions do), so that later versions of
 *   the library can add fields at their end.
 * - Time: ticks are the song's own; milliseconds of song time are at the
 *   song's tempo (the tempo factor not applied); frames are stereo frames at
 *   the output's sample rate. All are exact integers.
 *
 * The Tessaloop3 exports (libTessaloop3.so, tessaloop3.h) are a separate
 * interface over the same code: a process using both has two independent
 * players.
 */
#ifndef TESSALOOP_TESSALOOP_H
#define TESSALOOP_TESSALOOP_H

#include <stddef.h>
#include <stdint.h>

#if defined(TESSALOOP_HOST_BUILDING) && defined(__GNUC__)
#define TSL_HOST_API __attribute__((visibility("default")))
#else
#define TSL_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- results */

typedef int32_t tsl_result;

enum {
    TSL_RESULT_OK = 0,
    TSL_RESULT_FILE_NOT_FOUND = 2,     /* the file does not exist */
    TSL_RESULT_FILE_OPEN = 3,          /* the file cannot be opened or read */
    TSL_RESULT_DLS_NOT_LOADED = 4,     /* the DLS collection cannot be loaded */
    TSL_RESULT_FILE_SIZE = 5,          /* the file is 2 GiB or larger */
    TSL_RESULT_NOT_SMF = 6,            /* the data is not a Standard MIDI File */
    TSL_RESULT_MALFORMED_SMF = 7,      /* the SMF is malformed */
    TSL_RESULT_UNSUPPORTED_SMF = 8,    /* format 2, SMPTE time, time base 0 */
    TSL_RESULT_DEVICE = 9,             /* the output cannot be opened */
    TSL_RESULT_PLAY_START = 10,        /* playback cannot start (the output was lost) */
    TSL_RESULT_NOTHING = 13,           /* nothing to act on (no song playing, no event waiting) */
    TSL_RESULT_INVALID_ARGUMENT = 100, /* a NULL handle or pointer, or a value out of range */
    TSL_RESULT_NO_SUCH_OUTPUT = 101,   /* no output has this id */
    TSL_RESULT_NOT_SUPPORTED = 102,    /* this output kind cannot do that */
    TSL_RESULT_WRITE_FAILED = 103,     /* the WAV file cannot be made or written */
    TSL_RESULT_CANCELLED = 104,        /* the progress callback cancelled the render */
    TSL_RESULT_NO_SOUNDFONT = 105,     /* no SoundFont can be loaded */
    TSL_RESULT_OUT_OF_MEMORY = 106,
    TSL_RESULT_WRONG_MODE = 107, /* events go to a callback: they cannot be polled */
    TSL_RESULT_INTERNAL = 199    /* an unexpected fault inside the library */
};

/* A short English text for a result code ("the output cannot be opened");
   "unknown result" for a code not listed. Static storage: never freed. */
TSL_HOST_API const char* tsl_strerror(tsl_result result);

/* The library's version, "major.minor.patch". Static storage. */
TSL_HOST_API const char* tsl_version(void);

/* ---------------------------------------------------------------- outputs */

/* What an output is. */
enum {
    TSL_OUTPUT_SYNTHESIZER = 0, /* the built-in synthesizer (id 0, and the mapper -1) */
    TSL_OUTPUT_SYNTH_PORT = 1,  /* the synthesizer port: time-stamped messages, DLS collections (-1100) */
    TSL_OUTPUT_PERFORMANCE = 2, /* the synthesizer performance: whole files as looping segments (-1000) */
    TSL_OUTPUT_MIDI_PORT = 3    /* a MIDI port of the system (ALSA sequencer, JACK MIDI): ids 1, 2, ... */
};

/* Output ids with a meaning of their own; the MIDI ports are 1, 2, ... in the
   order the list gives them. The same ids as TSLSetDevice's. */
#define TSL_OUTPUT_ID_SYNTHESIZER 0
#define TSL_OUTPUT_ID_MAPPER      (-1)
#define TSL_OUTPUT_ID_SYNTH_PORT  (-1100)
#define TSL_OUTPUT_ID_PERFORMANCE (-1000)

typedef struct tsl_output_info {
    int32_t id;        /* what tsl_output_open takes */
    int32_t kind;      /* TSL_OUTPUT_* */
    int32_t available; /* 1: can be opened as far as the listing knows (the synthesizer
                          outputs: a SoundFont was found; MIDI ports: listed now); 0: not */
    const char* name;  /* UTF-8, for people; valid until the list is freed */
} tsl_output_info;

typedef struct tsl_output_list tsl_output_list;

/* Lists the outputs: the synthesizer port, the performance, the mapper, the
   built-in synthesizer, then every MIDI port (ALSA sequencer ports first,
   then JACK MIDI input ports). Asks the MIDI systems for their ports (a
   JACK server that does not run is not started). */
TSL_HOST_API tsl_result tsl_output_list_create(tsl_output_list** list);
TSL_HOST_API size_t tsl_output_list_count(const tsl_output_list* list);
/* The output at `index` (0 to count - 1); TSL_RESULT_INVALID_ARGUMENT past the end. */
TSL_HOST_API tsl_result tsl_output_list_get(const tsl_output_list* list, size_t index, tsl_output_info* info);
TSL_HOST_API void tsl_output_list_free(tsl_output_list* list);

typedef struct tsl_output_options {
    uint32_t size;             /* sizeof(tsl_output_options) */
    const char* soundfont;     /* SF2, SF3 or DLS file for the synthesizer outputs; NULL: the
                                  system's General MIDI SoundFont */
    int32_t sample_rate;       /* frames per second of the synthesizer (8000 to 192000; a JACK
                                  server's own rate wins); default 44100 */
    const char* audio_driver;  /* "pipewire", "pulseaudio", "jack" or "alsa"; NULL: the first
                                  of these that opens */
    int32_t period_frames;     /* frames per audio period (64 to 8192; JACK uses the server's);
                                  default 256 */
    int32_t realtime_priority; /* 1: the library's timer, playback and audio threads at
                                  real-time priority where the process may have it; 0: the
                                  normal priority. Default 1 */
} tsl_output_options;

/* Fills `options` with the defaults. */
TSL_HOST_API void tsl_output_options_init(tsl_output_options* options);

typedef struct tsl_output tsl_output;

/* Opens the output with `id` (from the list, or a TSL_OUTPUT_ID_*), with
   `options` (NULL: the defaults; MIDI ports ignore them except
   realtime_priority). TSL_RESULT_NO_SUCH_OUTPUT for an id nothing has,
   TSL_RESULT_NO_SOUNDFONT, TSL_RESULT_DEVICE when no audio output or port
   opens. Each output has an engine, a clock and a player of its own. */
TSL_HOST_API tsl_result tsl_output_open(int32_t id, const tsl_output_options* options, tsl_output** output);

/* Stops what plays (without a fade), stops the event thread, closes the
   output and frees it. Must not be called from the output's own event
   callback (it would wait for itself); any other thread may. */
TSL_HOST_API void tsl_output_close(tsl_output* output);

/* The output's id and kind (TSL_OUTPUT_*). */
TSL_HOST_API int32_t tsl_output_id(const tsl_output* output);
TSL_HOST_API int32_t tsl_output_kind(const tsl_output* output);

/* Adds a DLS collection to the synthesizer port (TSL_RESULT_NOT_SUPPORTED on
   other outputs): its instruments serve the songs played from now on, the
   system's SoundFont first, then the collections in the order added.
   TSL_RESULT_DLS_NOT_LOADED for a missing file or one that is not DLS. */
TSL_HOST_API tsl_result tsl_output_add_dls(tsl_output* output, const char* path);

/* ---------------------------------------------------------------- songs */

typedef struct tsl_song tsl_song;

/* Loads a song from a file. The file is read once, here; later changes to it
   are not seen. TSL_RESULT_FILE_NOT_FOUND, _FILE_OPEN, _FILE_SIZE, _NOT_SMF,
   _MALFORMED_SMF or _UNSUPPORTED_SMF when it cannot be loaded. */
TSL_HOST_API tsl_result tsl_song_load_file(const char* path, tsl_song** song);
/* Loads a song from memory: the bytes are copied, the host's may go at once. */
TSL_HOST_API tsl_result tsl_song_load_memory(const void* data, size_t size, tsl_song** song);
/* Frees the song. An output playing it keeps what it needs until it stops. */
TSL_HOST_API void tsl_song_free(tsl_song* song);

/* How a looping song goes on at its end. */
enum {
    TSL_LOOP_FROM_FIRST_NOTE = 0, /* no loop marker: from the first note (or the start, see
                                     TSL_PLAY_FROM_FIRST_NOTE) */
    TSL_LOOP_FROM_START = 1,      /* the marker (controller 111) is at tick 0 */
    TSL_LOOP_FROM_MARKER = 2,     /* the marker lies before the last note */
    TSL_LOOP_NONE = 3             /* the marker lies at or after the last note, or no note at all */
};

typedef struct tsl_time_signature {
    int32_t tick;        /* where it takes effect */
    int32_t bar;         /* the bar that starts there (0-based) */
    int32_t numerator;   /* beats in a bar */
    int32_t denominator; /* the note value of a beat: 4 for a quarter, 8 for an eighth */
} tsl_time_signature;

typedef struct tsl_song_summary {
    uint32_t size;           /* sizeof(tsl_song_summary) */
    int32_t time_base;       /* ticks per quarter note */
    int32_t total_ticks;     /* the tick where the last track ends */
    int32_t total_ms;        /* the length in milliseconds of song time (saturates at INT32_MAX) */
    int32_t first_note_tick; /* the first sounding note-on; -1 when none */
    int32_t last_note_tick;  /* the last note event; -1 when none */
    int32_t loop_tick;       /* the loop marker's tick (controller 111); -1 when none */
    int32_t loop_kind;       /* TSL_LOOP_* */
    int32_t track_count;
    int32_t bars;                              /* the length in bars; a last bar begun counts as a bar */
    int32_t time_signature_count;              /* entries of time_signatures; 0 when the song has none (4/4) */
    const tsl_time_signature* time_signatures; /* in tick order; valid while the song lives */
} tsl_song_summary;

/* Fills `summary` (set its size first). */
TSL_HOST_API tsl_result tsl_song_get_summary(const tsl_song* song, tsl_song_summary* summary);

/* How long the synthesizer performance (TSL_OUTPUT_ID_PERFORMANCE), which
   tells neither its passes nor its end, plays `song` with the play `flags`
   from `start_tick` at the tempo factor `tempo` (thousandths, as
   tsl_output_set_tempo): from its start to the end of the `passes`-th pass
   of its loop (passes below 1: the first), or to its end when it plays the
   song once; in milliseconds of real time, rounded up. Its loop points are
   music time (768 a quarter note), so its passes may be a little shorter
   than the song's own. TSL_RESULT_NOT_SUPPORTED for a song the performance
   cannot play. */
TSL_HOST_API tsl_result tsl_song_performance_length(const tsl_song* song, uint32_t flags, int32_t start_tick,
                                                    int32_t tempo, int32_t passes, int64_t* milliseconds);

/* ---------------------------------------------------------------- playing */

/* Play flags: the same bits as TSLPlay's options. */
#define TSL_PLAY_FLAG_LOOP             0x01u /* loop at the end */
#define TSL_PLAY_FLAG_FROM_FIRST_NOTE  0x02u /* start, and loop without a marker, at the first note */
#define TSL_PLAY_FLAG_TO_LAST_NOTE     0x04u /* end at the last note instead of the end of the tracks */
#define TSL_PLAY_FLAG_WIDE_BEND_RANGE  0x08u /* pitch-bend range of 12 semitones instead of 2 */
#define TSL_PLAY_FLAG_NORMALIZE_VOLUME 0x10u /* raise channel volumes by 127 minus the song's loudest */
#define TSL_PLAY_FLAG_SEND_EXCLUSIVE   0x20u /* send the song's system-exclusive messages */

/* Plays `song` on the output from `start_tick` (0: the start; the settings
   in force there are sent first; a tick past the last note is taken as the
   last note), replacing what played. The output holds
   the song until it stops or plays another. TSL_RESULT_PLAY_START when the
   output was lost; a song whose loop lasts less than 5 ms plays once. */
TSL_HOST_API tsl_result tsl_output_play(tsl_output* output, const tsl_song* song, uint32_t flags, int32_t start_tick);
/* Stops at once (fade_ms 0) or after fading out over fade_ms milliseconds
   (the synthesizer port and the built-in synthesizer; others stop at once). */
TSL_HOST_API tsl_result tsl_output_stop(tsl_output* output, int32_t fade_ms);
/* Pause and resume; TSL_RESULT_NOTHING when nothing plays (pause) or nothing
   is paused (resume). */
TSL_HOST_API tsl_result tsl_output_pause(tsl_output* output);
TSL_HOST_API tsl_result tsl_output_resume(tsl_output* output);
/* Goes on from `tick` of the song playing (or paused, which it stays), with
   the settings in force there; the pass count goes on. TSL_RESULT_NOTHING
   when no song plays; a tick past the last note is taken as the last note. */
TSL_HOST_API tsl_result tsl_output_seek(tsl_output* output, int32_t tick);
/* The tempo factor in thousandths (1000: the song's own speed), 100 to 8000;
   beyond is taken as the nearer end. Kept for the songs played later. */
TSL_HOST_API tsl_result tsl_output_set_tempo(tsl_output* output, int32_t thousandths);
/* Added to every pitch bend: -8192 to 8191 (beyond: the nearer end). */
TSL_HOST_API tsl_result tsl_output_set_pitch(tsl_output* output, int32_t bend);
/* The master volume in the output's unit (tsl_output_volume_range): steps
   added to every channel's volume, -127 to 0, or on the performance its
   volume in hundredths of a decibel, -20000 to 2000. Beyond: the nearer end. */
TSL_HOST_API tsl_result tsl_output_set_volume(tsl_output* output, int32_t volume);
/* The two ranges of master volume, for a host that checks a volume before
   it opens the output (tsl_output_volume_range gives an open output's). */
#define TSL_VOLUME_STEPS_QUIETEST    (-127) /* every output but the performance */
#define TSL_VOLUME_STEPS_LOUDEST     0
#define TSL_VOLUME_DECIBELS_QUIETEST (-20000) /* the performance: hundredths of a decibel */
#define TSL_VOLUME_DECIBELS_LOUDEST  2000
TSL_HOST_API void tsl_output_volume_range(const tsl_output* output, int32_t* quietest, int32_t* loudest);

/* Player states. */
enum { TSL_PLAYER_STOPPED = 0, TSL_PLAYER_PLAYING = 1, TSL_PLAYER_PAUSED = 2 };

typedef struct tsl_status {
    uint32_t size;      /* sizeof(tsl_status) */
    int32_t state;      /* TSL_PLAYER_* */
    int32_t tempo_bpm;  /* beats per minute of the song (the factor not applied) */
    int32_t tick;       /* the position in ticks */
    int32_t time_ms;    /* the position in milliseconds of song time */
    int32_t pass_count; /* passes through the loop's end since the song was played */
} tsl_status;

/* The player's status. The performance reports its state and passes only
   (tempo, tick and time 0), worked out from its own music time; a song it
   plays once is stopped from its end on. */
TSL_HOST_API tsl_result tsl_output_get_status(tsl_output* output, tsl_status* status);

/* ---------------------------------------------------------------- events */

enum {
    TSL_EVENT_PASS_ENDED = 1, /* a looping song passed its end and went on from its loop start */
    TSL_EVENT_SONG_ENDED = 2, /* a song played once reached its end and stopped */
    TSL_EVENT_OUTPUT_LOST = 3 /* the server behind the output went away; the song stopped */
};

typedef struct tsl_event {
    int32_t type;       /* TSL_EVENT_* */
    int32_t pass_count; /* passes through the end so far (PASS_ENDED: including this one) */
    int64_t sequence;   /* 1, 2, 3, ... in the order the output noticed them */
} tsl_event;

/* Called on the output's event thread (never a real-time thread), one event
   at a time, in order. It may call any function of this output except
   tsl_output_close and tsl_output_set_event_callback. */
typedef void (*tsl_event_callback)(const tsl_event* event, void* user_data);

/* Events go to `callback` from a thread of the library's, started here, that
   looks at the player every 5 ms; NULL stops that thread (after a callback in
   progress has returned) and events are polled again. */
TSL_HOST_API tsl_result tsl_output_set_event_callback(tsl_output* output, tsl_event_callback callback, void* user_data);
/* Without a callback: takes the oldest event waiting (TSL_RESULT_OK) or
   answers TSL_RESULT_NOTHING. Events are noticed when polled: each pass is
   one event however late the poll; up to 1024 wait, older ones are dropped.
   TSL_RESULT_WRONG_MODE while a callback is set. */
TSL_HOST_API tsl_result tsl_output_poll_event(tsl_output* output, tsl_event* event);

/* ---------------------------------------------------------------- rendering */

/* Called during a render on the rendering thread (the caller's), before
   the first frame and then after every 200 ms of audio (at the same frames
   on every run of the same render): frames rendered so far and the frames
   expected in all (the bound in frames, or where the song ends, estimated
   for outputs that report their passes; -1 when not known). Return nonzero
   to cancel: the render ends with TSL_RESULT_CANCELLED and a WAV file is
   removed. */
typedef int (*tsl_progress_callback)(int64_t frames_done, int64_t frames_expected, void* user_data);

typedef struct tsl_render_options {
    uint32_t size;                /* sizeof(tsl_render_options) */
    int32_t output_id;            /* TSL_OUTPUT_ID_SYNTHESIZER (default), _SYNTH_PORT or _PERFORMANCE */
    uint32_t play_flags;          /* TSL_PLAY_FLAG_*; default TSL_PLAY_FLAG_LOOP */
    int32_t start_tick;           /* default 0 */
    int32_t passes;               /* > 0: end after this many passes through a looping song's end */
    int64_t max_frames;           /* > 0: end after this many frames */
    int32_t tempo;                /* thousandths, as tsl_output_set_tempo; default 1000 */
    int32_t pitch;                /* as tsl_output_set_pitch; default 0 */
    int32_t volume;               /* as tsl_output_set_volume, in the output's unit; default 0 */
    int32_t effects;              /* reverb and chorus; default 1 */
    int32_t float_samples;        /* WAV files: 1 for 32-bit float samples, 0 for 16-bit (default) */
    int32_t sample_rate;          /* frames per second, 8000 to 192000; default 44100 */
    const char* soundfont;        /* NULL: the system's General MIDI SoundFont */
    const char* const* dls_paths; /* collections for the synthesizer port, in order */
    size_t dls_count;
    tsl_progress_callback progress; /* NULL: none */
    void* progress_user_data;
} tsl_render_options;

/* Fills `options` with the defaults. */
TSL_HOST_API void tsl_render_options_init(tsl_render_options* options);

/* Where a render ended. Without passes or max_frames, a looping song ends
   after 2 passes and a song played once 2 seconds after its end (its sound
   dies away). The synthesizer performance, which reports neither, is ended
   where its passes and end fall on its own time line. Rendering runs on the
   caller's thread on a virtual clock, far faster than real time, and gives
   the same samples every time. */
typedef struct tsl_render_result {
    uint32_t size;       /* sizeof(tsl_render_result) */
    int64_t frames;      /* stereo frames rendered */
    int32_t sample_rate; /* frames per second */
    int32_t passes;      /* passes through the end the player reported (the performance: 0) */
} tsl_render_result;

/* Renders `song` into a WAV file at `path` (16-bit or float stereo; RF64
   when it would pass 4 GiB). A render that fails or is cancelled removes its
   file. `result` may be NULL. */
TSL_HOST_API tsl_result tsl_render_to_wav(const tsl_song* song, const char* path, const tsl_render_options* options,
                                          tsl_render_result* result);

/* Renders `song` into `samples`: interleaved stereo floats (left, right),
   room for `capacity_frames` frames, which also bounds the render. `result`
   may be NULL; result->frames says how many were written. */
TSL_HOST_API tsl_result tsl_render_to_buffer(const tsl_song* song, float* samples, int64_t capacity_frames,
                                             const tsl_render_options* options, tsl_render_result* result);

#ifdef __cplusplus
}
#endif

#endif /* TESSALOOP_TESSALOOP_H */
