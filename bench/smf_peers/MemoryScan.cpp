// The bound of any parser: one pass that reads every byte of the songs (a
// sum of 64-bit words), with no decoding at all.
#include "PeerHarness.h"

#include <cstring>

int main(int argc, char** argv)
{
    volatile uint64_t sink = 0;
    const int result = SmfPeers::RunPeer("memory-scan", argc, argv, [&](const SmfPeers::Song& song) -> int64_t {
        uint64_t sum = 0;
        size_t i = 0;
        for (; i + 8 <= song.size(); i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, song.data() + i, 8);
            sum += word;
        }
        for (; i < song.size(); ++i) {
            sum += song[i];
        }
        sink = sink + sum;
        return 0;
    });
    return result;
}
