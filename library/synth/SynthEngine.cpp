#include "SynthEngine.h"

#include "Patches.h"
#include "SoundFonts.h"
#include "base/MidiNumbers.h"
#include "base/TimeUnits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace Tessaloop::Core::Synth {
namespace {

// GS and XG messages address device 0x10 (and 0x7F, "all", which FluidSynth
// accepts anyway). FluidSynth's default of 0 would make it ignore them, and
// it compares an XG message's device byte as a whole, so 0x10 it is.
constexpr int DeviceId = 0x10;

// Working sizes the queue starts with; they grow if a burst needs more and
// keep that size afterwards.
constexpr size_t InitialMessageCapacity = 1024;
constexpr size_t InitialByteCapacity = 16 * 1024;
// Bytes of applied long messages tolerated in the byte buffer before the
// live ones are moved together.
constexpr size_t CompactionThreshold = 64 * 1024;

}  // namespace

std::unique_ptr<SynthEngine> SynthEngine::Create(const SynthEngineOptions& options, std::string& error)
{
    PrepareFluidSynth();
    std::unique_ptr<SynthEngine> engine(new SynthEngine());

    engine->settings_.reset(new_fluid_settings());
    if (!engine->settings_) {
        error = "FluidSynth could not create its settings";
        return nullptr;
    }
    fluid_settings_t* settings = engine->settings_.get();
    if (fluid_settings_setnum(settings, "synth.sample-rate", options.sampleRate) != FLUID_OK) {
        error = "sample rate not supported by FluidSynth: " + std::to_string(options.sampleRate);
        return nullptr;
    }
    fluid_settings_setint(settings, "synth.device-id", DeviceId);
    // One rendering thread: the output must not depend on thread timing.
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    // Render and AddSoundFont may run on different threads.
    fluid_settings_setint(settings, "synth.threadsafe-api", 1);
    // FluidSynth's default of 0.2 leaves typical General MIDI songs far below
    // full scale; 0.5 brings them near the level of hardware GS synthesizers
    // and still leaves headroom for dense passages.
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    if (options.polyphony > 0 && fluid_settings_setint(settings, "synth.polyphony", options.polyphony) != FLUID_OK) {
        error = "polyphony not supported by FluidSynth: " + std::to_string(options.polyphony);
        return nullptr;
    }
    engine->sampleRate_.store(options.sampleRate);

    engine->synth_.reset(new_fluid_synth(settings));
    if (!engine->synth_) {
        error = "FluidSynth could not create its synthesizer";
        return nullptr;
    }
    // Before any SoundFont: FluidSynth takes loaders only while its stack is
    // empty. The synthesizer owns the loader and deletes it with itself.
    fluid_sfloader_t* handOver = new_fluid_sfloader(&SynthEngine::TakeHandedOver, &delete_fluid_sfloader);
    if (handOver == nullptr) {
        error = "FluidSynth could not create a SoundFont loader";
        return nullptr;
    }
    fluid_sfloader_set_data(handOver, engine.get());
    fluid_synth_add_sfloader(engine->Synth(), handOver);

    if (!options.soundFontPath.empty()) {
        engine->soundFontId_ = LoadSoundFont(engine->Synth(), options.soundFontPath, error);
        engine->soundFontPath_ = options.soundFontPath;
    } else {
        std::string failures;
        for (const std::string& candidate : DefaultSoundFontCandidates()) {
            if (!IsFile(candidate)) {
                continue;
            }
            std::string why;
            engine->soundFontId_ = LoadSoundFont(engine->Synth(), candidate, why);
            if (engine->soundFontId_ >= 0) {
                engine->soundFontPath_ = candidate;
                break;
            }
            failures += (failures.empty() ? "" : "; ") + why;
        }
        if (engine->soundFontId_ < 0) {
            error = failures.empty()
                        ? "no General MIDI SoundFont found: install timgm6mb-soundfont"
                        : "no General MIDI SoundFont could be loaded (" + failures + "): install timgm6mb-soundfont";
        }
    }
    if (engine->soundFontId_ < 0) {
        return nullptr;
    }
    engine->routing_.SetDefaultSoundFont(engine->soundFontId_, NumberingOfFile(engine->soundFontPath_));

    for (MessageList* list : {&engine->incoming_, &engine->taken_}) {
        list->messages.reserve(InitialMessageCapacity);
        list->bytes.reserve(InitialByteCapacity);
    }
    engine->pending_.reserve(InitialMessageCapacity);
    engine->pendingBytes_.reserve(InitialByteCapacity);
    engine->spareBytes_.reserve(InitialByteCapacity);
    return engine;
}

SynthEngine::~SynthEngine() = default;

int SynthEngine::AddSoundFont(const std::string& path, std::string& error)
{
    return LoadSoundFont(Synth(), path, error);
}

fluid_sfont_t* SynthEngine::TakeHandedOver(fluid_sfloader_t* loader, const char* filename)
{
    if (filename == nullptr || std::strcmp(filename, HandOverName) != 0) {
        return nullptr;  // a file: FluidSynth's own loaders read it
    }
    auto* engine = static_cast<SynthEngine*>(fluid_sfloader_get_data(loader));
    return engine->handedOver_.exchange(nullptr, std::memory_order_acq_rel);
}

int SynthEngine::AddCollection(fluid_sfont_t* sfont)
{
    if (sfont == nullptr) {
        return -1;
    }
    const std::lock_guard lock(handOverMutex_);
    handedOver_.store(sfont, std::memory_order_release);
    // Under FluidSynth's lock our loader hands `sfont` over; FluidSynth takes
    // a reference, gives it an id and puts it on top of the stack. Without
    // the preset reset, the channels keep what they hold.
    const int id = fluid_synth_sfload(Synth(), HandOverName, 0);
    handedOver_.store(nullptr, std::memory_order_release);
    return id == FLUID_FAILED ? -1 : id;
}

void SynthEngine::RemoveCollection(int soundFontId)
{
    // FluidSynth drops the stack's reference; the SoundFont is deleted only
    // when that was the last one, which for a collection from AddCollection
    // it is not. Channels that held one of its presets hold none afterwards;
    // the next block gives them their instruments again.
    if (fluid_synth_sfunload(Synth(), soundFontId, 0) == FLUID_OK) {
        routing_.ReselectOrphans();
    }
}

void SynthEngine::EndEveryVoice()
{
    // FluidSynth ends a voice it was told to end, and lets go of its sample,
    // in the blocks it renders next: the first takes the request, the next
    // finds the voice finished.
    fluid_synth_all_sounds_off(Synth(), -1);
    constexpr int32_t Frames = 64;  // one block of FluidSynth's
    std::array<float, static_cast<size_t>(Frames) * 2> scratch{};
    for (int block = 0; block < 2; ++block) {
        fluid_synth_write_float(Synth(), Frames, scratch.data(), 0, 2, scratch.data(), 1, 2);
    }
}

void SynthEngine::SetEffects(bool reverb, bool chorus)
{
    fluid_synth_reverb_on(Synth(), -1, reverb ? 1 : 0);
    fluid_synth_chorus_on(Synth(), -1, chorus ? 1 : 0);
}

int64_t SynthEngine::HundredNanosecondsAtFrame(int64_t frame) const
{
    return MultiplyDivideFloor(frame, HundredNanosecondsPerSecond, SampleRate());
}

int64_t SynthEngine::HundredNanosecondsAtFrameStart(int64_t frame) const
{
    // ceil(x) = -floor(-x)
    return -MultiplyDivideFloor(-frame, HundredNanosecondsPerSecond, SampleRate());
}

int64_t SynthEngine::FrameAtHundredNanoseconds(int64_t time) const
{
    return MultiplyDivideFloor(time, SampleRate(), HundredNanosecondsPerSecond);
}

bool SynthEngine::Admits(uint8_t status, uint8_t data1, size_t longBytes)
{
    const size_t queued = incoming_.messages.size() + backlog_.load(std::memory_order_relaxed);
    bool admitted = queued < QueueLimit;
    if (!admitted && queued < QueueHardLimit) {
        const bool silences = Midi::KindOf(status) == Midi::ControlChange && data1 >= Midi::AllSoundOff;
        admitted = silences || status >= Midi::SystemExclusive;
    }
    if (admitted && longBytes > 0) {
        admitted = incoming_.bytes.size() + longBytes <= QueueByteLimit;
    }
    if (!admitted) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    return admitted;
}

void SynthEngine::QueueShortMessage(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2)
{
    QueuedMessage message;
    message.status = status;
    message.data1 = data1;
    message.data2 = data2;
    std::lock_guard lock(incomingMutex_);
    if (Admits(status, data1, 0)) {
        Append(frame, message);
    }
}

void SynthEngine::QueueLongMessage(int64_t frame, const uint8_t* bytes, int32_t length)
{
    if (bytes == nullptr || length < 2 || bytes[0] != Midi::SystemExclusive) {
        return;
    }
    QueuedMessage message;
    message.length = static_cast<uint32_t>(length);
    message.status = Midi::SystemExclusive;
    std::lock_guard lock(incomingMutex_);
    if (Admits(Midi::SystemExclusive, 0, static_cast<size_t>(length))) {
        message.offset = static_cast<uint32_t>(incoming_.bytes.size());
        incoming_.bytes.insert(incoming_.bytes.end(), bytes, bytes + length);
        Append(frame, message);
    }
}

void SynthEngine::QueueGain(int64_t frame, float gain)
{
    QueuedMessage message;
    message.gainChange = true;
    message.gain = gain;
    std::lock_guard lock(incomingMutex_);
    if (Admits(Midi::SystemExclusive, 0, 0)) {  // kept as long as a reset would be
        Append(frame, message);
    }
}

void SynthEngine::Append(int64_t frame, QueuedMessage message)
{
    message.frame = frame;
    message.order = nextOrder_++;
    incoming_.messages.push_back(message);
}

void SynthEngine::SetBlockSource(std::shared_ptr<BlockSource> source)
{
    std::shared_ptr<BlockSource> replaced;
    {
        std::lock_guard lock(blockSourceMutex_);
        replaced = std::exchange(blockSource_, std::move(source));
    }
    // `replaced` goes here, outside the lock and off the rendering thread.
}

void SynthEngine::ClearBlockSource(const BlockSource* source)
{
    std::shared_ptr<BlockSource> removed;
    {
        std::lock_guard lock(blockSourceMutex_);
        if (blockSource_.get() == source) {
            removed = std::move(blockSource_);
        }
    }
}

void SynthEngine::Render(float* interleaved, int32_t frames)
{
    RenderSpan(interleaved, interleaved + 1, 2, frames);
}

void SynthEngine::Render(float* left, float* right, int32_t frames)
{
    RenderSpan(left, right, 1, frames);
}

void SynthEngine::RenderSpan(float* left, float* right, int stride, int32_t frames)
{
    if (frames <= 0) {
        return;
    }
    {
        std::lock_guard lock(blockSourceMutex_);
        if (blockSource_) {
            const int64_t from = renderedFrames_.load(std::memory_order_relaxed);
            blockSource_->BeforeBlock(*this, from, from + frames);
        }
    }
    TakeIncoming();
    routing_.BeforeBlock(Synth());
    const int64_t first = renderedFrames_.load(std::memory_order_relaxed);
    const int64_t end = first + frames;
    int64_t position = first;
    const auto renderUpTo = [&](int64_t upTo) {
        const int offset = static_cast<int>(position - first) * stride;
        fluid_synth_write_float(Synth(), static_cast<int>(upTo - position), left, offset, stride, right, offset,
                                stride);
        position = upTo;
    };
    size_t next = applied_;
    const size_t last = applied_ + MaxMessagesForBlock(frames);
    while (next < pending_.size() && next < last && pending_[next].frame < end) {
        const int64_t at = std::max(pending_[next].frame, position);
        if (at > position) {
            renderUpTo(at);
        }
        Apply(pending_[next]);
        ++next;
    }
    if (position < end) {
        renderUpTo(end);
    }
    DropApplied(next);
    renderedFrames_.store(end, std::memory_order_release);
}

void SynthEngine::TakeIncoming()
{
    {
        std::lock_guard lock(incomingMutex_);
        incoming_.messages.swap(taken_.messages);
        incoming_.bytes.swap(taken_.bytes);
        backlog_.fetch_add(taken_.messages.size(), std::memory_order_relaxed);
    }
    if (taken_.messages.empty()) {
        return;
    }
    const size_t before = pending_.size();
    for (QueuedMessage message : taken_.messages) {
        if (message.length > 0) {
            const uint8_t* bytes = taken_.bytes.data() + message.offset;
            message.offset = static_cast<uint32_t>(pendingBytes_.size());
            pendingBytes_.insert(pendingBytes_.end(), bytes, bytes + message.length);
            pendingLongBytes_ += message.length;
        }
        pending_.push_back(message);
    }
    taken_.messages.clear();
    taken_.bytes.clear();

    // Usually the new messages come after the pending ones already; std::sort
    // works in place, so the rare reorder allocates nothing either.
    const auto earlier = [](const QueuedMessage& a, const QueuedMessage& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.order < b.order;
    };
    const auto waiting = pending_.begin() + static_cast<std::ptrdiff_t>(applied_);
    const size_t lastOld = before > 0 ? before - 1 : 0;
    const auto checkFrom = pending_.begin() + static_cast<std::ptrdiff_t>(std::max(applied_, lastOld));
    if (!std::is_sorted(checkFrom, pending_.end(), earlier)) {
        std::sort(waiting, pending_.end(), earlier);
    }
}

void SynthEngine::DropApplied(size_t applied)
{
    for (size_t i = applied_; i < applied; ++i) {
        pendingLongBytes_ -= pending_[i].length;
    }
    backlog_.fetch_sub(applied - applied_, std::memory_order_relaxed);
    applied_ = applied;
    if (applied_ == pending_.size()) {
        pending_.clear();
        pendingBytes_.clear();
        applied_ = 0;
        return;
    }
    // Messages stamped far ahead keep the list from ever emptying: drop the
    // applied ones once they are half of it, so each costs O(1) on average.
    if (applied_ * 2 >= pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(applied_));
        applied_ = 0;
    }
    // Likewise move the live bytes together once the dead ones dominate.
    if (pendingBytes_.size() > CompactionThreshold && pendingLongBytes_ * 2 < pendingBytes_.size()) {
        spareBytes_.clear();
        for (size_t i = applied_; i < pending_.size(); ++i) {
            QueuedMessage& message = pending_[i];
            if (message.length > 0) {
                const uint8_t* bytes = pendingBytes_.data() + message.offset;
                message.offset = static_cast<uint32_t>(spareBytes_.size());
                spareBytes_.insert(spareBytes_.end(), bytes, bytes + message.length);
            }
        }
        pendingBytes_.swap(spareBytes_);
    }
}

namespace {

// GM or GM2 System On (7E dev 09 01 or 03), given the bytes between F0 and F7.
bool IsGmSystemOn(const uint8_t* payload, int length)
{
    return length == 4 && payload[0] == Midi::UniversalNonRealTime && payload[2] == Midi::GeneralMidi &&
           (payload[3] == Midi::GmSystemOnId || payload[3] == Midi::Gm2SystemOnId);
}

}  // namespace

void SynthEngine::Apply(const QueuedMessage& message)
{
    fluid_synth_t* synth = Synth();
    if (message.gainChange) {
        fluid_synth_set_gain(synth, message.gain);
        return;
    }
    if (message.length > 0) {
        const uint8_t* bytes = pendingBytes_.data() + message.offset;
        int length = static_cast<int>(message.length) - 1;
        if (bytes[message.length - 1] == Midi::EndOfExclusive) {
            --length;
        }
        // What FluidSynth is given, from after F0 (with the F7, for the
        // routing's look at it); FluidSynth takes the bytes between F0 and F7.
        const uint8_t* sent = bytes + 1;
        int32_t sentLength = static_cast<int32_t>(message.length) - 1;
        if (IsGmSystemOn(bytes + 1, length)) {
            // Answered as a GS synthesizer answers it: a reset after which GS
            // messages (rhythm parts, bank selects) still work. FluidSynth's
            // own GM mode would ignore every GS message that follows, and the
            // players send GM System On before every song.
            sent = Midi::GsReset.data() + 1;
            sentLength = static_cast<int32_t>(Midi::GsReset.size()) - 1;
            length = sentLength - 1;
        }
        int handled = 0;
        if (length > 0) {
            fluid_synth_sysex(synth, reinterpret_cast<const char*>(sent), length, nullptr, nullptr, &handled, 0);
        }
        if (handled != 0) {
            routing_.ExclusiveApplied(synth, sent, sentLength);
        }
        return;
    }
    const int channel = Midi::ChannelOf(message.status);
    const int data1 = message.data1;
    const int data2 = message.data2;
    switch (Midi::KindOf(message.status)) {
    case Midi::NoteOff: fluid_synth_noteoff(synth, channel, data1); break;
    case Midi::NoteOn: fluid_synth_noteon(synth, channel, data1, data2); break;  // velocity 0 is a note-off there
    case Midi::KeyPressure: fluid_synth_key_pressure(synth, channel, data1, data2); break;
    case Midi::ControlChange:
        fluid_synth_cc(synth, channel, data1, data2);
        routing_.ControlChange(channel, data1, data2);
        break;
    case Midi::ProgramChange:
        if (!routing_.ProgramChange(synth, channel, data1)) {
            fluid_synth_program_change(synth, channel, data1);
        }
        break;
    case Midi::ChannelPressure: fluid_synth_channel_pressure(synth, channel, data1); break;
    case Midi::PitchBend: fluid_synth_pitch_bend(synth, channel, (data2 << 7) | data1); break;
    case Midi::SystemExclusive:
        if (message.status == Midi::SystemReset) {
            fluid_synth_system_reset(synth);
            routing_.Reset(synth);
        }
        break;
    default: break;  // a data byte where a status byte belongs
    }
}

}  // namespace Tessaloop::Core::Synth
