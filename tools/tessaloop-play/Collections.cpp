/*
 * Adds DLS files one by one for live play, and words the refusal for a render too, which takes
 * them all in one call.
 */
#include "Collections.h"

#include <cstdio>
#include <string>

namespace TessaloopPlay {
namespace {

constexpr const char* Refused = "not a DLS collection the synthesizer port can load";

}  // namespace

bool AddCollections(const Options& options, tsl_output* output)
{
    for (const std::string& path : options.dlsFiles) {
        const tsl_result result = tsl_output_add_dls(output, path.c_str());
        if (result != TSL_RESULT_OK) {
            std::fprintf(stderr, "%s: %s (%d)\n", path.c_str(), Refused, result);
            // Files added earlier stay on the output, which PlayLive then closes.
            return false;
        }
    }
    return true;
}

void SayCollectionsRefused(const Options& options, tsl_result result)
{
    std::string named;
    for (const std::string& path : options.dlsFiles) {
        named += (named.empty() ? "" : ", ") + path;
    }
    // Two files print as "one of a.dls, b.dls: ...", a single one without the prefix.
    std::fprintf(stderr, "%s%s: %s (%d)\n", options.dlsFiles.size() > 1 ? "one of " : "", named.c_str(), Refused,
                 result);
}

}  // namespace TessaloopPlay
