#pragma once

#include "compile/SmfController.h"
#include "tessaloop/tessaloop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Host {

// A song of the host interface: its bytes, read or copied once at the load
// and never changed, and its summary. Immutable after Load*, so any thread
// may read it and any number of outputs may play it at once: each play
// makes a document of its own over the same bytes (Document), which keeps
// the bytes alive for as long as it lives, even past the song's own end.
class HostSong {
public:
    // Ok or the load's result code (file or SMF faults).
    [[nodiscard]] static tsl_result LoadFile(const char* path, std::unique_ptr<HostSong>& song);
    [[nodiscard]] static tsl_result LoadMemory(const void* data, size_t size, std::unique_ptr<HostSong>& song);
    ~HostSong();
    HostSong(const HostSong&) = delete;
    HostSong& operator=(const HostSong&) = delete;

    // The summary as the interface gives it; its time signatures point into
    // this song.
    void Summary(tsl_song_summary& summary) const;

    // A document of the song's bytes, loaded and analysed on the given
    // analyzer and compiler (which must outlive it), for one player.
    [[nodiscard]] tsl_result Document(Core::Analyzer::Analyzer& analyzer, Core::Compiler::Compiler& compiler,
                                      std::unique_ptr<Core::SmfController>& document) const;

    // The song's analysis (of the document the summary was made from).
    const Core::SmfDocument& Analysed() const { return document_->GetDocument(); }
    const std::vector<uint8_t>& Bytes() const { return *bytes_; }

private:
    HostSong() = default;
    [[nodiscard]] static tsl_result FromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                              std::unique_ptr<HostSong>& song);

    // The time signatures and bars of the analysed document.
    void TakeMeter();

    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::unique_ptr<Core::Analyzer::Analyzer> analyzer_;
    std::unique_ptr<Core::Compiler::Compiler> compiler_;
    std::unique_ptr<Core::SmfController> document_;
    std::vector<tsl_time_signature> signatures_;
    int32_t bars_ = 0;
};

}  // namespace Tessaloop::Host
