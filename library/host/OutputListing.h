#pragma once

#include "tessaloop/tessaloop.h"

#include <string>
#include <vector>

namespace Tessaloop::Host {

// The outputs of this system at one moment: the kinds with ids of their
// own, then every MIDI port. Owns the names it hands out.
class OutputListing {
public:
    struct Entry {
        int32_t id;
        int32_t kind;
        bool available;
        std::string name;
    };

    // Asks the MIDI systems for their ports.
    static OutputListing OfSystem();

    size_t Count() const { return entries_.size(); }
    // Null past the end. The name stays valid while the listing lives.
    const Entry* At(size_t index) const { return index < entries_.size() ? &entries_[index] : nullptr; }

private:
    std::vector<Entry> entries_;
};

// The kind (TSL_OUTPUT_*) of the output with `id`.
int32_t HostKindOf(int32_t id);

// Whether a SoundFont the synthesizer outputs can load is there: the one
// named, else one of the system's General MIDI SoundFonts.
bool SoundFontAvailable(const char* path);

}  // namespace Tessaloop::Host
