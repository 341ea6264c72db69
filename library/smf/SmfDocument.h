#pragma once

#include "SmfImage.h"
#include "SmfTrack.h"
#include "platform/FileReader.h"
#include "smf/CompiledStream.h"
#include "smf/SmfAnalysis.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tessaloop::Core {

// One SMF: its image, header values and track table, plus what the library
// derives from it (analysis, instrument list, compiled stream).
class SmfDocument {
public:
    SmfDocument();
    SmfDocument(const SmfDocument&) = delete;
    SmfDocument& operator=(const SmfDocument&) = delete;

    bool loaded = false;
    SmfImage image;
    std::u16string path;    // of the last successful file load
    std::string pathBytes;  // the bytes the host named it with, where files open by them
    int32_t trackCount = 0;
    int32_t timeBase = 0;
    std::vector<SmfTrack> tracks;
    CompiledStream stream;
    InstrumentList instruments;
    SmfAnalysis analysis;
    int32_t fromMemory = 0;

    // Results: Ok, or FileNotFound, FileOpenFailed, FileSizeUnusable, NotSmf,
    // MalformedSmf, UnsupportedSmf.
    [[nodiscard]] int32_t LoadFromFile(const Platform::FileName& fileName);
    // Results: Ok, NotSmf, MalformedSmf, UnsupportedSmf. `data` must stay
    // readable for `size` bytes while the document uses it.
    [[nodiscard]] int32_t LoadFromMemory(const uint8_t* data, int32_t size);
    // Reads the header chunk and the track table from the image.
    [[nodiscard]] int32_t ParseHeader();

private:
    void DiscardTracks();
};

// Reads a whole file into `image` as its own bytes: Ok, FileNotFound,
// FileOpenFailed, FileSizeUnusable, or NotSmf for a file that does not start
// with "MThd" (known from its first bytes, before the rest is read).
[[nodiscard]] int32_t ReadFileImage(const Platform::FileName& name, SmfImage& image);

}  // namespace Tessaloop::Core
