// portsmf: an Alg_seq read from the bytes as a Standard MIDI File. Every
// event becomes an object of the sequence (a note-on and its note-off one
// note with a duration, controllers and meta events as updates), timed in
// beats with a tempo map.
#include "PeerHarness.h"

// allegro.h uses memcpy without including its header.
#include <cstring>

#include <allegro.h>
#include <istream>
#include <streambuf>

namespace {

// Reads the song's bytes where they lie.
class MemoryBuffer final : public std::streambuf {
public:
    explicit MemoryBuffer(const SmfPeers::Song& song)
    {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(song.data()));
        setg(begin, begin, begin + song.size());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    return SmfPeers::RunPeer("portsmf", argc, argv, [](const SmfPeers::Song& song) -> int64_t {
        MemoryBuffer buffer(song);
        std::istream in(&buffer);
        Alg_seq seq(in, true);
        if (seq.get_read_error() != alg_no_error) {
            return -1;
        }
        int64_t events = 0;
        for (int i = 0; i < seq.tracks(); ++i) {
            events += seq.track(i)->length();
        }
        return events;
    });
}
