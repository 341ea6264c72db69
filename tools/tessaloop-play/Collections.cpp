#include "Collections.h"

#include "tessaloop3.h"

#include <cstdio>

namespace TessaloopPlay {

bool AddCollections(const Options& options)
{
    for (const std::string& path : options.dlsFiles) {
        const int32_t result = TSLAddDLS(path.c_str());
        if (result != TSL_OK) {
            std::fprintf(stderr, "%s: not a DLS collection the synthesizer port can load (%d)\n", path.c_str(), result);
            return false;
        }
    }
    return true;
}

}  // namespace TessaloopPlay
