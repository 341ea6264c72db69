#include "CollectionCache.h"

#include "synth/SoundFonts.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace Tessaloop::Core::Synth {

CollectionCache::Lent::~Lent()
{
    engine_->RemoveCollection(soundFontId_);
    cache_->Return(copy_);
}

bool CollectionCache::FileVersion::operator==(const FileVersion& other) const
{
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return path == other.path && device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

void CollectionCache::SoundFontDisposer::operator()(fluid_sfont_t* sfont) const
{
    // FluidSynth deletes a SoundFont when the last reference to it goes,
    // and only through a stack it is on: on the cache's synthesizer it gets
    // an id there (fluid_synth_add_sfont takes no reference), and unloading
    // it drops the reference of its load. Should a note of an engine that
    // had it still sound, FluidSynth's DLS reader refuses to go, and
    // FluidSynth tries again every 100 ms until it may.
    const std::lock_guard lock(cache->loadMutex_);
    const int id = fluid_synth_add_sfont(cache->loader_.get(), sfont);
    if (id != FLUID_FAILED) {
        static_cast<void>(fluid_synth_sfunload(cache->loader_.get(), id, 0));
    }
}

CollectionCache::~CollectionCache()
{
    // Every lent collection has gone (each holds the cache): the copies go
    // while the synthesizer that deletes them is still there.
    copies_.clear();
}

size_t CollectionCache::Copies() const
{
    const std::lock_guard lock(copiesMutex_);
    return copies_.size();
}

bool CollectionCache::VersionOf(const std::string& path, FileVersion& version)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    version.path = path;
    version.device = status.st_dev;
    version.inode = status.st_ino;
    version.size = status.st_size;
    version.modified = status.st_mtim;
    version.changed = status.st_ctim;
    return true;
}

std::unique_ptr<CollectionCache::Lent> CollectionCache::Lend(const std::shared_ptr<SynthEngine>& engine,
                                                             const std::string& path, std::string& error)
{
    if (!engine) {
        error = "no engine to lend a collection to";
        return nullptr;
    }
    DeleteStale();

    // The version looked at before reading: should the file change while
    // it is read, the next lend finds it changed and reads it again.
    FileVersion file;
    if (!VersionOf(path, file)) {
        error = "collection not found: " + path;
        return nullptr;
    }
    Copy* copy = TakeKept(file, engine);
    if (copy == nullptr) {
        SoundFontHandle sfont = Load(path, error);
        if (!sfont) {
            return nullptr;
        }
        auto made = std::make_unique<Copy>();
        made->file = file;
        made->sfont = std::move(sfont);
        made->borrower = engine;
        made->lent = true;
        copy = made.get();
        const std::lock_guard lock(copiesMutex_);
        copies_.push_back(std::move(made));
    }
    const int id = engine->AddCollection(copy->sfont.get());
    if (id < 0) {
        Return(copy);
        error = "the engine refused the collection: " + path;
        return nullptr;
    }
    return std::make_unique<Lent>(shared_from_this(), copy, engine, id);
}

CollectionCache::Copy* CollectionCache::TakeKept(const FileVersion& file, const std::shared_ptr<SynthEngine>& engine)
{
    const std::lock_guard lock(copiesMutex_);
    for (const auto& copy : copies_) {
        if (copy->lent || !(copy->file == file)) {
            continue;
        }
        const std::shared_ptr<SynthEngine> borrower = copy->borrower.lock();
        if (!borrower || borrower == engine) {
            copy->borrower = engine;
            copy->lent = true;
            return copy.get();
        }
    }
    return nullptr;
}

CollectionCache::SoundFontHandle CollectionCache::Load(const std::string& path, std::string& error)
{
    const std::lock_guard lock(loadMutex_);
    if (!loader_) {
        PrepareFluidSynth();
        // The DLS reader reads no settings; this synthesizer never renders,
        // so it has one voice and no effects.
        settings_.reset(new_fluid_settings());
        if (settings_) {
            fluid_settings_setint(settings_.get(), "synth.polyphony", 1);
            fluid_settings_setint(settings_.get(), "synth.reverb.active", 0);
            fluid_settings_setint(settings_.get(), "synth.chorus.active", 0);
            loader_.reset(new_fluid_synth(settings_.get()));
        }
        if (!loader_) {
            error = "FluidSynth could not create a synthesizer to load collections on";
            return nullptr;
        }
    }
    const int id = LoadSoundFont(loader_.get(), path, error, false);
    if (id < 0) {
        return nullptr;
    }
    fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(loader_.get(), id);
    // Off the stack without FluidSynth's reference being dropped: the
    // SoundFont is the cache's now.
    if (sfont == nullptr || fluid_synth_remove_sfont(loader_.get(), sfont) != FLUID_OK) {
        static_cast<void>(fluid_synth_sfunload(loader_.get(), id, 0));
        error = "FluidSynth lost the collection it loaded: " + path;
        return nullptr;
    }
    loads_.fetch_add(1, std::memory_order_acq_rel);
    return SoundFontHandle(sfont, SoundFontDisposer(this));
}

void CollectionCache::DeleteStale()
{
    std::vector<std::unique_ptr<Copy>> stale;
    {
        const std::lock_guard lock(copiesMutex_);
        for (auto& copy : copies_) {
            FileVersion now;
            if (!copy->lent && !(VersionOf(copy->file.path, now) && now == copy->file)) {
                stale.push_back(std::move(copy));
            }
        }
        std::erase(copies_, nullptr);
    }
    // Deleted here, outside the lock: a large collection takes a while.
}

void CollectionCache::Return(Copy* copy)
{
    const std::lock_guard lock(copiesMutex_);
    copy->lent = false;
}

}  // namespace Tessaloop::Core::Synth
