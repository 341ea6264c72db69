#pragma once

#include "FluidSynthHandles.h"
#include "InstrumentRouting.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tessaloop::Core::Synth {

// Gives the frame a message sent at this moment is stamped with.
using FrameSource = std::function<int64_t()>;

class SynthEngine;

// Feeds an engine from its rendering thread: before each block is rendered,
// the engine asks the source for what falls in the block's frames, and the
// source queues it (QueueShortMessage, QueueLongMessage, QueueGain). So a
// player that knows its events' frames ahead of time is never late, however
// the host's thread is scheduled, and never queues far ahead either.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    // On the rendering thread, before frames [firstFrame, endFrame) are
    // rendered. Must not allocate per message, lock for long, or call
    // SetBlockSource.
    virtual void BeforeBlock(SynthEngine& engine, int64_t firstFrame, int64_t endFrame) = 0;
};

struct SynthEngineOptions {
    // An SF2, SF3 or DLS file; empty for the system's default General MIDI
    // SoundFont (see DefaultSoundFontCandidates).
    std::string soundFontPath;
    int32_t sampleRate = 44100;
    // Voices FluidSynth may play at once; 0 for FluidSynth's default (256).
    int32_t polyphony = 0;
};

// The built-in synthesizer: one FluidSynth instance (stereo) with its
// SoundFont, fed from a queue of time-stamped MIDI messages.
//
// Time is counted in frames: frame n is the n-th stereo frame rendered. A
// message queued for frame n takes effect when rendering reaches frame n: the
// rendering is split there, so every frame before it is rendered without the
// message and FluidSynth receives it before any later frame. FluidSynth
// itself starts voices and applies parameter changes on its own 64-frame
// grid (counted from the engine's first frame), so a note queued for frame n
// is heard from the first multiple of 64 at or after n; the grid is the same
// however the host splits its audio blocks, and so is the sound.
//
// Threads: Queue* may be called from any thread (typically one producer: a
// player's timer thread or the host thread); Render from one audio thread at
// a time, which also asks the block source (if one is set) for each block's
// messages before rendering it. The queue's lock is held only to append a message or to swap the
// queue out, and rendering allocates nothing per message once the buffers
// have reached their working size.
class SynthEngine {
public:
    static constexpr int32_t DefaultSampleRate = 44100;

    // Null on failure, with `error` saying why (no SoundFont found, a file
    // that is missing or not a SoundFont, FluidSynth refusing to start).
    static std::unique_ptr<SynthEngine> Create(const SynthEngineOptions& options, std::string& error);

    ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    // A channel or system message for `frame`. Messages may arrive out of
    // time order; they are applied in frame order, and those for the same
    // frame in the order they were queued. A frame before the next unrendered
    // one means "as soon as possible": the start of the next rendered block.
    void QueueShortMessage(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2);
    // A complete system-exclusive message, F0 through F7; the bytes are copied
    // before this returns. Anything that does not start with F0 is ignored.
    void QueueLongMessage(int64_t frame, const uint8_t* bytes, int32_t length);
    // FluidSynth's master gain (fluid_synth_set_gain) from `frame` on, in
    // order with the messages.
    void QueueGain(int64_t frame, float gain);

    // What waits to be applied is bounded, whether queued or already taken
    // by the rendering thread, so that neither an engine nobody renders any
    // more (its sound server died) nor a flood that blocks apply far slower
    // than it comes (MaxMessagesForBlock) can take the host's memory, or
    // keep a later song waiting behind it for minutes. Past QueueLimit
    // messages only what silences or resets is still taken (channel mode
    // messages, system messages, gain), up to QueueHardLimit; past that, or
    // past QueueByteLimit bytes of system exclusives, every message is
    // dropped. Only a flood far beyond what can sound (tens of thousands of
    // notes within a few blocks) reaches the limit. Dropped messages are
    // counted.
    static constexpr size_t QueueLimit = size_t{1} << 16;
    static constexpr size_t QueueHardLimit = QueueLimit + 16 * 1024;
    static constexpr size_t QueueByteLimit = size_t{4} << 20;
    uint64_t DroppedMessages() const { return dropped_.load(std::memory_order_relaxed); }

    // A block applies at most MessagesPerFrame messages for each of its
    // frames, and never fewer than MinMessagesPerBlock; those past it wait
    // for the next block, in order. A song plays a few at a block (600 a
    // second is 3 a block at 256 frames); only a flood reaches it, and then
    // the audio thread keeps its pace instead of spending seconds on one
    // block, which would make JACK drop the client (a note-on costs
    // FluidSynth microseconds once it must steal voices). Counted by frames,
    // the offline renderer's large blocks take a dense moment (a thousand
    // controllers at one tick) as a live output's small ones do, instead of
    // sounding what follows it a block late.
    static constexpr size_t MessagesPerFrame = 2;
    static constexpr size_t MinMessagesPerBlock = 512;
    static constexpr size_t MaxMessagesForBlock(int32_t frames)
    {
        return std::max(MinMessagesPerBlock, MessagesPerFrame * static_cast<size_t>(frames));
    }

    // The one block source (null for none). Once this returns, the source
    // it replaced is not called any more. ClearBlockSource removes `source`
    // only if it is still the one in place, so that a player going away
    // leaves a newer one alone.
    void SetBlockSource(std::shared_ptr<BlockSource> source);
    void ClearBlockSource(const BlockSource* source);

    // Renders the next `frames` frames, applying the queued messages that fall
    // in them: interleaved (left, right, left, ...) or into two buffers.
    void Render(float* interleaved, int32_t frames);
    void Render(float* left, float* right, int32_t frames);

    // Frames rendered so far: the frame the next Render starts with.
    int64_t RenderedFrames() const { return renderedFrames_.load(std::memory_order_acquire); }

    // The rate FluidSynth renders at: the one asked for, unless an audio
    // device made FluidSynth switch to its own (JACK does).
    int32_t SampleRate() const { return sampleRate_.load(std::memory_order_acquire); }
    void AdoptDeviceSampleRate(int32_t sampleRate) { sampleRate_.store(sampleRate, std::memory_order_release); }

    // The engine's clock in 100 ns units (frames x 10^7 / rate), for players
    // that stamp messages ahead of time: both directions round down, so a
    // time maps to the frame it falls in. In real time "now" on this clock is
    // NowHundredNanoseconds(); on virtual time the engine renders behind the
    // clock, and "now" is the offline renderer's NowFrameSource().
    int64_t HundredNanosecondsAtFrame(int64_t frame) const;
    int64_t FrameAtHundredNanoseconds(int64_t time) const;
    int64_t NowHundredNanoseconds() const { return HundredNanosecondsAtFrame(RenderedFrames()); }
    // The first time in 100 ns units that falls in `frame` (rounded up, so
    // FrameAtHundredNanoseconds maps it back to that frame): the time to
    // stamp a message with that is to apply at that frame.
    int64_t HundredNanosecondsAtFrameStart(int64_t frame) const;

    // Loads one more SoundFont or DLS collection on top of the others (its
    // presets are found first). Returns FluidSynth's id for it, or -1 with
    // `error` set. Safe while audio runs; the load holds up rendering.
    int AddSoundFont(const std::string& path, std::string& error);

    // A collection for a synthesizer port, loaded elsewhere (CollectionCache
    // loads it on a synthesizer of its own): `sfont` goes on top of the
    // engine's SoundFonts, and the channels keep the presets they hold (the
    // routing chooses from it only what was downloaded). Returns FluidSynth's
    // id for it in this engine, or -1. FluidSynth's lock is held only to put
    // it on the stack: nothing is read from the file, and rendering goes on.
    //
    // The engine shares `sfont`, it does not own it: RemoveCollection takes
    // it off the stack again and leaves it to its owner, who keeps
    // FluidSynth's reference to it from its own load (see CollectionCache).
    // It must be taken off before the engine is deleted, for FluidSynth
    // deletes every SoundFont on its stack with the synthesizer
    // (CollectionCache::Lent holds the engine until it has taken it off). A
    // channel that played one of its presets gets its instrument by the
    // routing's rules from the next block on. Both are safe while audio runs.
    int AddCollection(fluid_sfont_t* sfont);
    void RemoveCollection(int soundFontId);

    // Ends every voice at once, without its release, bypassing the queue,
    // and renders two of FluidSynth's blocks into nothing for FluidSynth to
    // let go of their samples: for an engine that renders no more (an
    // offline render that has finished). Its voices would otherwise never
    // end, and hold the samples they play, and so the collections those come
    // from, for good: FluidSynth would try to unload such a collection every
    // 100 ms for ever, and wait for that when a synthesizer goes (a process
    // would hang at its exit). Not while another thread renders.
    void EndEveryVoice();

    // Reverb and chorus on every channel, on or off; safe while audio runs.
    // FluidSynth starts with both on.
    void SetEffects(bool reverb, bool chorus);

    // Which instruments program changes select while a port uses the engine.
    InstrumentRouting& Routing() { return routing_; }

    // The SoundFont loaded at creation (the default one found, if none was
    // given) and its FluidSynth id.
    const std::string& SoundFontPath() const { return soundFontPath_; }
    int SoundFontId() const { return soundFontId_; }

    // FluidSynth's objects, for audio drivers and for tests that inspect the
    // channel state. Messages should go through the queue, not through these.
    fluid_synth_t* Synth() const { return synth_.get(); }
    fluid_settings_t* Settings() const { return settings_.get(); }

private:
    // One queued message. A long message keeps its bytes in the byte buffer
    // of the list it is in, at `offset`; `length` is 0 for a short message.
    struct QueuedMessage {
        int64_t frame = 0;
        uint64_t order = 0;  // queueing order, for ties on the frame
        uint32_t offset = 0;
        uint32_t length = 0;
        uint8_t status = 0;
        uint8_t data1 = 0;
        uint8_t data2 = 0;
        bool gainChange = false;  // sets `gain` instead of playing a message
        float gain = 0.0F;
    };
    struct MessageList {
        std::vector<QueuedMessage> messages;
        std::vector<uint8_t> bytes;
    };

    SynthEngine() = default;

    // The engine's own SoundFont loader, tried before FluidSynth's: it takes
    // the file name HandOverName only, for which it returns the SoundFont
    // AddCollection hands over, so that a SoundFont loaded elsewhere goes on
    // the stack as a load does (with FluidSynth's reference and an id of
    // this engine's, and without selecting the channels' presets again).
    static fluid_sfont_t* TakeHandedOver(fluid_sfloader_t* loader, const char* filename);
    static constexpr const char* HandOverName = "\x01tessaloop-collection-handed-over";

    // Under incomingMutex_: whether one more message fits the queue's limits
    // (counting it as dropped when it does not).
    bool Admits(uint8_t status, uint8_t data1, size_t longBytes);
    // Under incomingMutex_: queues `message` for `frame`, after every
    // message queued so far.
    void Append(int64_t frame, QueuedMessage message);
    void TakeIncoming();
    void DropApplied(size_t applied);
    void RenderSpan(float* left, float* right, int stride, int32_t frames);
    void Apply(const QueuedMessage& message);

    // Declared in this order so that the synth goes before its settings.
    FluidSettingsHandle settings_;
    FluidSynthHandle synth_;
    std::string soundFontPath_;
    int soundFontId_ = -1;
    std::atomic<int32_t> sampleRate_{DefaultSampleRate};
    std::atomic<int64_t> renderedFrames_{0};
    InstrumentRouting routing_;
    // What AddCollection hands over, for the engine's loader to take; one
    // hand-over at a time.
    std::mutex handOverMutex_;
    std::atomic<fluid_sfont_t*> handedOver_{nullptr};

    // Held by the rendering thread while it calls the source, so that a
    // source taken away is not in a call any more.
    std::mutex blockSourceMutex_;
    std::shared_ptr<BlockSource> blockSource_;

    // Producer side, under the lock.
    std::mutex incomingMutex_;
    MessageList incoming_;
    uint64_t nextOrder_ = 0;
    std::atomic<uint64_t> dropped_{0};

    // Audio thread only: the list swapped out of `incoming_`, and the
    // queued messages, sorted by (frame, order), with their bytes; the first
    // `applied_` of them have been applied.
    MessageList taken_;
    std::vector<QueuedMessage> pending_;
    size_t applied_ = 0;
    std::vector<uint8_t> pendingBytes_;
    std::vector<uint8_t> spareBytes_;
    size_t pendingLongBytes_ = 0;  // bytes of the long messages not applied yet
    // Taken from `incoming_` and not applied yet: written by the rendering
    // thread, added to the queue's length when a message asks to get in.
    std::atomic<size_t> backlog_{0};
};

}  // namespace Tessaloop::Core::Synth
