#include "FluidSynthHandles.h"

#include <libinstpatch/libinstpatch.h>

namespace Tessaloop::Core::Synth {
namespace {

void DiscardFluidSynthMessage(int /*level*/, const char* /*message*/, void* /*data*/) {}

}  // namespace

void PrepareFluidSynth()
{
    // A function-local constant: initialised once, thread-safely, so that two
    // engines created at the same time do not both write FluidSynth's table.
    static const bool prepared = [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
            fluid_set_log_function(level, &DiscardFluidSynthMessage, nullptr);
        }
        // libinstpatch counts its initialisations; this one is never undone.
        ipatch_init();
        return true;
    }();
    static_cast<void>(prepared);
}

}  // namespace Tessaloop::Core::Synth
