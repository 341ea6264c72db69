// libsmf: smf_load_from_memory parses every track into a list of events,
// each with its own copy of the message bytes and its time in pulses and in
// seconds through the tempo map.
#include "PeerHarness.h"

#include <smf.h>

int main(int argc, char** argv)
{
    return SmfPeers::RunPeer("libsmf", argc, argv, [](const SmfPeers::Song& song) -> int64_t {
        smf_t* smf = smf_load_from_memory(song.data(), static_cast<int>(song.size()));
        if (smf == nullptr) {
            return -1;
        }
        int64_t events = 0;
        for (int i = 1; i <= smf->number_of_tracks; ++i) {
            events += smf_get_track_by_number(smf, i)->number_of_events;
        }
        smf_delete(smf);
        return events;
    });
}
