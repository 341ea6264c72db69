// Every real song of Debian's MIDI packages loads, analyses and compiles into
// a whole stream (run under the sanitizers in CI).
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Tessaloop::Core {
namespace {

std::vector<std::string> RealSongs()
{
    std::vector<std::string> files;
    for (const char* folder : {"/usr/share/games/openttd/baseset/openmsx", "/usr/share/planetblupi/music"}) {
        std::error_code error;
        // With the error code overload a missing folder gives an empty range instead of an
        // exception, so either package may be absent. Subfolders are not searched.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".mid") {
                files.push_back(entry.path().string());
            }
        }
    }
    return files;
}

TEST(RealSongs, LoadAndCompileWhole)
{
    const std::vector<std::string> files = RealSongs();
    // Without the packages the test is skipped, not passed or failed.
    if (files.empty()) {
        GTEST_SKIP() << "install openttd-openmsx and planetblupi-music-midi";
    }
    // Shared by all songs, so state left over from one would show in the next. Declared outside
    // the loop, they also outlive each controller that holds their addresses.
    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        SmfController3Buffered smf;
        smf.SetAnalyzer(&analyzer);
        smf.SetCompiler(&compiler);
        // Widens the path byte by byte, which keeps its meaning only for ASCII names.
        ASSERT_EQ(smf.LoadFile(std::u16string(file.begin(), file.end())), ResultCode::Ok);
        ASSERT_EQ(smf.Compile(), ResultCode::Ok);
        const CompiledStream& stream = smf.GetDocument().stream;
        // More than the End record alone; this also keeps the index below in range.
        ASSERT_GT(stream.position, 1);
        EXPECT_LE(stream.position, stream.capacity);
        EXPECT_EQ(stream.At(stream.position - 1).opcode, CompiledOpcode::MusicEnd);
        smf.ReleaseCompiled();
    }
}

}  // namespace
}  // namespace Tessaloop::Core
