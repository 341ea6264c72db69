/* A host of libtessaloop in C: lists the outputs, loads a song and prints its
   summary, plays it in a loop on the built-in synthesizer until its first
   pass ends, then renders it into memory and into a WAV file.

     host SONG.mid [OUT.wav]        exit 0 when everything worked */
#define _POSIX_C_SOURCE 200809L
#include <tessaloop/tessaloop.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* What the output's event thread tells the main thread. */
struct waiter {
    /* Held by both threads around the test and the change of `type`, so that a wake-up cannot slip
       in between main's look at it and its wait. */
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int32_t type; /* the first event's TSL_EVENT_*; 0 while none came */
};

/* Runs on the output's event thread. Only the first event is kept: once `type` is nonzero, later
   ones pass through without changing it, so main judges what came first even if more events follow
   before it wakes. */
static void on_event(const tsl_event* event, void* user_data)
{
    struct waiter* waiter = user_data;
    pthread_mutex_lock(&waiter->lock);
    if (waiter->type == 0) {
        waiter->type = event->type;
        pthread_cond_signal(&waiter->changed);
    }
    pthread_mutex_unlock(&waiter->lock);
}

/* Goes to `done` with a message when a call fails. */
#define CHECK(call)                                                                                                    \
    do {                                                                                                               \
        tsl_result result_ = (call);                                                                                   \
        if (result_ != TSL_RESULT_OK) {                                                                                \
            fprintf(stderr, "host: %s: %s\n", #call, tsl_strerror(result_));                                           \
            goto done;                                                                                                 \
        }                                                                                                              \
    } while (0)

/* Every handle starts as NULL and is declared before the first CHECK, because a failing call jumps
   straight to `done`, which looks at all of them. Wrong usage returns 2 before anything is
   created; other failures return EXIT_FAILURE. */
int main(int argc, char* argv[])
{
    /* BUFFER_FRAMES counts frames, not floats: 2 * 44100 = 88200 frames, with two floats each,
       need room for 176400 floats. */
    enum { BUFFER_FRAMES = 2 * 44100, TIMEOUT_SECONDS = 60 };
    const char* wav = argc > 2 ? argv[2] : "host.wav";
    struct waiter waiter = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
    tsl_output_list* list = NULL;
    tsl_song* song = NULL;
    tsl_output* output = NULL;
    float* samples = NULL;
    float peak = 0;
    /* The caller states the struct's size before the library fills it; the other members start at
       zero. */
    tsl_song_summary summary = {.size = sizeof summary};
    tsl_render_options options;
    tsl_render_result rendered = {.size = sizeof rendered};
    struct timespec deadline;
    /* Stays a failure until the last step has worked, so each `goto done` returns the right code
       without setting it. */
    int status = EXIT_FAILURE;

    if (argc < 2) {
        fprintf(stderr, "usage: host SONG.mid [OUT.wav]\n");
        return 2;
    }
    printf("libtessaloop %s\n", tsl_version());
    CHECK(tsl_output_list_create(&list));
    for (size_t i = 0; i < tsl_output_list_count(list); ++i) {
        tsl_output_info info;
        CHECK(tsl_output_list_get(list, i, &info));
        printf("output %d: %s%s\n", (int)info.id, info.name, info.available ? "" : " (not available)");
    }

    CHECK(tsl_song_load_file(argv[1], &song));
    CHECK(tsl_song_get_summary(song, &summary));
    printf("song: %d tracks, %d ticks a quarter, %d ticks, %d ms, %d bars, notes %d to %d, loop %d (kind %d)\n",
           (int)summary.track_count, (int)summary.time_base, (int)summary.total_ticks, (int)summary.total_ms,
           (int)summary.bars, (int)summary.first_note_tick, (int)summary.last_note_tick, (int)summary.loop_tick,
           (int)summary.loop_kind);
    for (int32_t s = 0; s < summary.time_signature_count; ++s) {
        const tsl_time_signature* signature = &summary.time_signatures[s];
        /* Bars count from 0 in the summary and from 1 in print: a signature at bar 0 is shown as
           bar 1. */
        printf("time signature: %d/%d from bar %d (tick %d)\n", (int)signature->numerator, (int)signature->denominator,
               (int)signature->bar + 1, (int)signature->tick);
    }

    /* Live: eight times as fast, until the first pass through the end. */
    CHECK(tsl_output_open(TSL_OUTPUT_ID_SYNTHESIZER, NULL, &output));
    /* Set before play, so that no event of the playback can come before there is a handler. The
       library keeps a pointer to `waiter` on main's stack, so the output must be closed before
       main returns. */
    CHECK(tsl_output_set_event_callback(output, on_event, &waiter));
    /* At eight times the speed, the 60 seconds of waiting cover a first pass of up to about 480
       seconds, or eight minutes, of music. */
    CHECK(tsl_output_set_tempo(output, 8000));
    CHECK(tsl_output_play(output, song, TSL_PLAY_FLAG_LOOP, 0));
    /* The wait takes an absolute time, and a condition made with PTHREAD_COND_INITIALIZER measures
       it on CLOCK_REALTIME. */
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += TIMEOUT_SECONDS;
    pthread_mutex_lock(&waiter.lock);
    /* The loop tests `type` again after each wake-up, since a wait may return without a signal. An
       event that came before the lock was taken skips the wait, and a timeout gives a nonzero
       result that ends it. */
    while (waiter.type == 0 && pthread_cond_timedwait(&waiter.changed, &waiter.lock, &deadline) == 0) {
    }
    pthread_mutex_unlock(&waiter.lock);
    /* A `type` of 0 here means that the wait ended without any event; another value means that
       something other than the pass's end came first. */
    if (waiter.type != TSL_EVENT_PASS_ENDED) {
        fprintf(stderr, "host: no pass ended within %d s (event %d)\n", TIMEOUT_SECONDS, (int)waiter.type);
        goto done;
    }
    printf("played: the first pass ended\n");
    CHECK(tsl_output_stop(output, 0));

    /* Offline: two seconds into memory, one pass into a WAV file. */
    samples = malloc(sizeof *samples * 2 * BUFFER_FRAMES);
    if (samples == NULL) {
        fprintf(stderr, "host: out of memory\n");
        goto done;
    }
    tsl_render_options_init(&options);
    CHECK(tsl_render_to_buffer(song, samples, BUFFER_FRAMES, &options, &rendered));
    /* Only the frames reported as rendered are read, since malloc leaves the rest of the buffer
       unset. Left and right samples both count towards the peak. */
    for (int64_t i = 0; i < 2 * rendered.frames; ++i) {
        const float magnitude = samples[i] < 0 ? -samples[i] : samples[i];
        peak = magnitude > peak ? magnitude : peak;
    }
    printf("buffer: %lld frames at %d Hz, peak %.3f\n", (long long)rendered.frames, (int)rendered.sample_rate, peak);
    /* Set after the buffer render, so that it limits only the file. */
    options.passes = 1;
    CHECK(tsl_render_to_wav(song, wav, &options, &rendered));
    printf("wav: %lld frames at %d Hz, %d passes\n", (long long)rendered.frames, (int)rendered.sample_rate,
           (int)rendered.passes);
    status = EXIT_SUCCESS;

done:
    /* The output goes before the song it plays and before `waiter` goes out of scope. */
    free(samples);
    tsl_output_close(output);
    tsl_song_free(song);
    tsl_output_list_free(list);
    return status;
}
