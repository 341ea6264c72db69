#pragma once

#include "Options.h"
#include "tessaloop/tessaloop.h"

namespace TessaloopPlay {

// Adds the --dls collections to the open synthesizer port, in order. False,
// with the reason printed, when one does not load.
bool AddCollections(const Options& options, tsl_output* output);

// Says on stderr that a render refused the --dls collections with `result`:
// which one, when there is one; a render does not tell which of several.
void SayCollectionsRefused(const Options& options, tsl_result result);

}  // namespace TessaloopPlay
