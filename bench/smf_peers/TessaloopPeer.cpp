// Tessaloop's load from memory: the header and track table are read, then
// the analyzer walks every event of every track in time order (tempo map,
// first and last notes, loop marker, instruments used, largest volume). The
// events are decoded in place from the bytes, which the document borrows;
// no event is copied.
#include "PeerHarness.h"
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"

int main(int argc, char** argv)
{
    using namespace Tessaloop::Core;
    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
    return SmfPeers::RunPeer("tessaloop", argc, argv, [&](const SmfPeers::Song& song) -> int64_t {
        SmfController3NotBuffered smf;
        smf.SetAnalyzer(&analyzer);
        smf.SetCompiler(&compiler);
        if (smf.LoadMemory(song.data(), static_cast<int32_t>(song.size())) != ResultCode::Ok) {
            return -1;
        }
        // Every dispatched event plus one for each tick reached.
        return smf.GetDocument().analysis.eventCapacity;
    });
}
