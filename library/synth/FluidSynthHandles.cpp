#include "FluidSynthHandles.h"

#include <libinstpatch/libinstpatch.h>

#include <dlfcn.h>

namespace Tessaloop::Core::Synth {
namespace {

void DiscardFluidSynthMessage(int /*level*/, const char* /*message*/, void* /*data*/) {}

// Makes the shared object that holds `function` (and, with it, the objects
// it depends on) stay loaded for the rest of the process: RTLD_NODELETE on
// the copy already loaded. The reference taken here is handed back at once;
// the flag stays.
void KeepLoaded(void* function)
{
    Dl_info where{};
    if (::dladdr(function, &where) == 0 || where.dli_fname == nullptr) {
        return;
    }
    if (void* loaded = ::dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        ::dlclose(loaded);
    }
}

// FluidSynth and libinstpatch leave behind them what cannot be undone, so
// they must not be unloaded when a host unloads this library (and may load
// it again):
//  - ipatch_init registers libinstpatch's types with GLib's type system,
//    which never forgets a type and stays loaded. A fresh copy of
//    libinstpatch finds its type names taken, and ipatch_init waits forever
//    on a type that never finishes registering.
//  - FluidSynth renders with OpenMP, whose worker threads (libgomp's) live
//    on, parked, after the synthesizer is deleted: libgomp unloaded under
//    them, they crash when they next wake, and each load adds more.
// This library itself still unloads, so that unloading tears down its
// controller (the link option -z nodelete would keep it all loaded, and
// playback going, after dlclose).
void KeepSynthesizerLibrariesLoaded()
{
    KeepLoaded(reinterpret_cast<void*>(&ipatch_init));
    KeepLoaded(reinterpret_cast<void*>(&new_fluid_synth));
}

}  // namespace

void PrepareFluidSynth()
{
    // A function-local constant: initialised once, thread-safely, so that two
    // engines created at the same time do not both write FluidSynth's table.
    static const bool prepared = [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
            fluid_set_log_function(level, &DiscardFluidSynthMessage, nullptr);
        }
        KeepSynthesizerLibrariesLoaded();
        // libinstpatch counts its initialisations; this one is never undone.
        ipatch_init();
        return true;
    }();
    static_cast<void>(prepared);
}

}  // namespace Tessaloop::Core::Synth
