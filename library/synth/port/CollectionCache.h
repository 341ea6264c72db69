#pragma once

#include "synth/FluidSynthHandles.h"
#include "synth/SynthEngine.h"

#include <fluidsynth.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tessaloop::Core::Synth {

// The DLS collections of one port system (which lives as long as the
// library's controller): each file is loaded once while it stays unchanged,
// and lent to the engines of the ports that add it.
//
// Loading holds up nothing that plays. FluidSynth holds a synthesizer's lock
// for the whole of a load (seconds for a collection of thousands of
// instruments), and an engine's audio thread needs that lock for every
// block; so the cache reads files on a synthesizer of its own that nothing
// renders, takes the SoundFont off its stack (fluid_synth_remove_sfont,
// which leaves it and FluidSynth's reference from the load to the cache) and
// hands it to the engine (SynthEngine::AddCollection), which holds its lock
// only to put it on the stack. Taking it off an engine again
// (SynthEngine::RemoveCollection) drops only the engine's reference:
// nothing is deleted while a song plays.
//
// And loading once bounds the memory: libinstpatch, FluidSynth's DLS reader,
// keeps a copy of every instrument's name for good on each load, so a host
// that adds its collections again after every device change would grow
// without end.
//
// A file is the same while its path, device, inode, size and times of
// change stay the same (a file rewritten with the same size within one tick
// of the file system's clock is taken for unchanged). A copy goes to one
// engine at a time: it is lent again to the engine it was last lent to, or
// once that engine is gone, for the DLS reader keeps one sample object per
// wave that every note-on writes, and two engines rendering at once must not
// share it. An engine that adds a file twice, or another engine while the
// first lives, gets a second copy, kept as well. Copies whose file changed
// or went away are deleted at the next lend, and all with the cache.
//
// Threads: Lend and the return of a lent collection may come from any
// thread. Loads, and deletions of copies, take turns on the cache's
// synthesizer; a lend of a copy already loaded waits for none of them,
// unless it deletes a copy whose file changed.
class CollectionCache : public std::enable_shared_from_this<CollectionCache> {
private:
    struct Copy;

public:
    // A collection of the cache on an engine's stack of SoundFonts. When it
    // goes, it takes the SoundFont off the engine (which keeps FluidSynth
    // from deleting the cache's copy with the engine, and is why it holds the
    // engine) and gives the copy back to the cache, which it keeps alive
    // until then.
    class Lent {
    public:
        Lent(std::shared_ptr<CollectionCache> cache, Copy* copy, std::shared_ptr<SynthEngine> engine, int soundFontId)
            : cache_(std::move(cache)), copy_(copy), engine_(std::move(engine)), soundFontId_(soundFontId)
        {
        }
        ~Lent();
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;

        const std::shared_ptr<SynthEngine>& Engine() const { return engine_; }
        // FluidSynth's id for the SoundFont in the engine.
        int SoundFontId() const { return soundFontId_; }

    private:
        std::shared_ptr<CollectionCache> cache_;
        Copy* copy_;
        std::shared_ptr<SynthEngine> engine_;
        int soundFontId_;
    };

    static std::shared_ptr<CollectionCache> Create() { return std::shared_ptr<CollectionCache>(new CollectionCache); }
    ~CollectionCache();
    CollectionCache(const CollectionCache&) = delete;
    CollectionCache& operator=(const CollectionCache&) = delete;

    // The collection of the DLS file at `path` on top of `engine`'s
    // SoundFonts, until the lent collection goes. Null with `error` set when
    // the file cannot be read or is no usable DLS collection (nothing is
    // kept of it then).
    std::unique_ptr<Lent> Lend(const std::shared_ptr<SynthEngine>& engine, const std::string& path, std::string& error);

    // Files read so far; a file read again after it changed counts again.
    uint64_t Loads() const { return loads_.load(std::memory_order_acquire); }
    // Copies kept, lent or not.
    size_t Copies() const;

private:
    // What tells one version of a file from another.
    struct FileVersion {
        std::string path;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileVersion& other) const;
    };
    // A loaded SoundFont that is on no stack, with FluidSynth's reference
    // from its load; deleted through the cache's synthesizer (it must be on
    // a stack for FluidSynth to delete it), which outlives every copy.
    struct SoundFontDisposer {
        SoundFontDisposer() : cache(nullptr) {}
        explicit SoundFontDisposer(CollectionCache* owner) : cache(owner) {}
        void operator()(fluid_sfont_t* sfont) const;
        CollectionCache* cache;
    };
    using SoundFontHandle = std::unique_ptr<fluid_sfont_t, SoundFontDisposer>;
    struct Copy {
        FileVersion file;
        SoundFontHandle sfont;
        std::weak_ptr<SynthEngine> borrower;  // the engine it was last lent to
        bool lent = false;
    };

    CollectionCache() = default;

    // The version of the file at `path` now; false when there is none.
    static bool VersionOf(const std::string& path, FileVersion& version);
    // A kept copy of `file` that `engine` may have, taken for it; else null.
    Copy* TakeKept(const FileVersion& file, const std::shared_ptr<SynthEngine>& engine);
    // Reads the file on the cache's synthesizer; null with `error` set when
    // it cannot.
    SoundFontHandle Load(const std::string& path, std::string& error);
    // Deletes the copies that are not lent and whose file changed or went
    // away.
    void DeleteStale();
    // A lent collection went: `copy` may be lent again.
    void Return(Copy* copy);

    // The synthesizer files are read on, made at the first load; it never
    // renders. Declared before the copies, so that it outlives them.
    std::mutex loadMutex_;  // one load or deletion at a time on it
    FluidSettingsHandle settings_;
    FluidSynthHandle loader_;

    mutable std::mutex copiesMutex_;
    std::vector<std::unique_ptr<Copy>> copies_;
    std::atomic<uint64_t> loads_{0};
};

}  // namespace Tessaloop::Core::Synth
