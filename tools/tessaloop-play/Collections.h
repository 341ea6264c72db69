#pragma once

#include "Options.h"

namespace TessaloopPlay {

// Adds the --dls collections to the open synthesizer port, in order. False,
// with the reason printed, when one does not load.
bool AddCollections(const Options& options);

}  // namespace TessaloopPlay
