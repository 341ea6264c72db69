/*
 * Loads songs from files and from host memory into the buffered and not buffered controllers,
 * compiles them, and checks the result codes, the ownership of the bytes and the document's
 * summary. The order of use is load, Compile, then ReleaseCompiled, after which Compile may be
 * called again. A file is read once at load and again at Compile, so several tests change or
 * delete the source between the two calls and look at which bytes the compiled stream describes.
 */
#include "compile/SmfController.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace Tessaloop::Core {
namespace {

using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

class SmfControllerTest : public ::testing::Test {
protected:
    // Builds a fresh controller wired to the fixture's analyzer and compiler. It is given their
    // addresses, so it must not outlive the fixture; the tests keep it in a local variable.
    template <typename T> std::unique_ptr<T> Make()
    {
        auto controller = std::make_unique<T>();
        controller->SetAnalyzer(&analyzer);
        controller->SetCompiler(&compiler);
        return controller;
    }
    // Widens byte by byte, which gives the right name only while the path is plain ASCII.
    static std::u16string Wide(const std::string& path) { return {path.begin(), path.end()}; }

    static void ExpectCompiledWhole(const SmfDocument& document)
    {
        const CompiledStream& stream = document.stream;
        // Must come before the last record is looked up: with position 0 the index below would be
        // -1. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_GT(stream.position, 0);
        EXPECT_LE(stream.position, stream.capacity);
        // The position counts the records written, so the last one is at position - 1, and a
        // stream compiled to its end closes with MusicEnd.
        EXPECT_EQ(stream.At(stream.position - 1).opcode, CompiledOpcode::MusicEnd);
    }

    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
    TslTest::TempDir dir;
};

TEST_F(SmfControllerTest, FileDocumentKeepsNoBytesUntilCompile)
{
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "not buffered");
        // Both branches are converted to the base pointer because unique_ptrs to two different
        // derived classes have no common type for the conditional operator.
        std::unique_ptr<SmfController> smf = buffered
                                                 ? std::unique_ptr<SmfController>(Make<SmfController3Buffered>())
                                                 : std::unique_ptr<SmfController>(Make<SmfController3NotBuffered>());
        const std::string file = dir.Write("song.mid", TslTest::SimpleSong(480, 0, 1920));
        ASSERT_EQ(smf->LoadFile(Wide(file)), ResultCode::Ok);
        SmfDocument& document = smf->GetDocument();
        // Loading has analysed the file, so the length is known, yet the bytes were let go again.
        EXPECT_EQ(document.image.size, 0);
        EXPECT_EQ(document.analysis.totalTick, 1920);

        ASSERT_EQ(smf->Compile(), ResultCode::Ok);
        ExpectCompiledWhole(document);
        // Only the buffered kind keeps the file's bytes while playing.
        EXPECT_EQ(document.image.OwnsBytes(), buffered);
        smf->ReleaseCompiled();
        EXPECT_EQ(document.stream.capacity, 0);
        // The records are freed and the pointer cleared too, so nothing is left pointing at the
        // old stream.
        EXPECT_EQ(document.stream.records, nullptr);
    }
}

TEST_F(SmfControllerTest, DeletedFileCannotBeCompiled)
{
    auto smf = Make<SmfController3NotBuffered>();
    const std::string file = dir.Write("gone.mid", TslTest::SimpleSong());
    ASSERT_EQ(smf->LoadFile(Wide(file)), ResultCode::Ok);
    // Removing the file after a good load shows that Compile opens it anew and reports the failure
    // itself.
    std::filesystem::remove(file);
    EXPECT_EQ(smf->Compile(), ResultCode::FileNotFound);
    EXPECT_EQ(smf->GetDocument().stream.position, 0);
}

// A song named by the host's bytes is read again by those bytes when it is
// compiled, not by its text (which need not name the same file).
TEST_F(SmfControllerTest, FileIsReadAgainByTheBytesItWasNamedWith)
{
    auto smf = Make<SmfController3NotBuffered>();
    // The two songs differ in time base, 96 against 480, so the time base tells which file was
    // read.
    const std::string named = dir.Write("named.mid", TslTest::SimpleSong(96, 0, 384));
    const std::string other = dir.Write("other.mid", TslTest::SimpleSong(480, 0, 1920));
    // The text names one file and the bytes another; the bytes win.
    ASSERT_EQ(smf->LoadFile(Platform::FileName(Wide(other), named)), ResultCode::Ok);
    EXPECT_EQ(smf->GetDocument().timeBase, 96);
    // A third time base separates a real second read from a value kept since the load: 192 can
    // only come from the rewritten file.
    dir.Write("named.mid", TslTest::SimpleSong(192, 0, 768));
    ASSERT_EQ(smf->Compile(), ResultCode::Ok);
    EXPECT_EQ(smf->GetDocument().timeBase, 192);
}

TEST_F(SmfControllerTest, MemoryDocumentsBorrowOrCopy)
{
    Bytes host = TslTest::SimpleSong();
    auto borrowed = Make<SmfController3NotBuffered>();
    auto copied = Make<SmfController3Buffered>();
    ASSERT_EQ(borrowed->LoadMemory(host.data(), static_cast<int32_t>(host.size())), ResultCode::Ok);
    ASSERT_EQ(copied->LoadMemory(host.data(), static_cast<int32_t>(host.size())), ResultCode::Ok);
    // Two rounds, because releasing the compiled stream must not lose the borrowed pointer: the
    // second Compile has to find the host's bytes again.
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(borrowed->Compile(), ResultCode::Ok);
        EXPECT_EQ(borrowed->GetDocument().image.data, host.data());
        borrowed->ReleaseCompiled();
    }
    // The host may free its buffer at once after a buffered load.
    host.assign(host.size(), 0);
    host.shrink_to_fit();
    // The host's buffer now holds only zeros, which have no SMF header, so this succeeds only from
    // the controller's own copy.
    ASSERT_EQ(copied->Compile(), ResultCode::Ok);
    EXPECT_NE(copied->GetDocument().image.data, host.data());
    ExpectCompiledWhole(copied->GetDocument());
}

TEST_F(SmfControllerTest, NegativeOrNullMemoryIsNotSmf)
{
    const Bytes host = TslTest::SimpleSong();
    // The size is a signed 32-bit number, so a negative one can arrive; it is refused at load by
    // both kinds, before there is anything to compile.
    EXPECT_EQ(Make<SmfController3Buffered>()->LoadMemory(host.data(), -1), ResultCode::NotSmf);
    EXPECT_EQ(Make<SmfController3NotBuffered>()->LoadMemory(host.data(), -1), ResultCode::NotSmf);
    EXPECT_EQ(Make<SmfController3NotBuffered>()->LoadMemory(nullptr, 100), ResultCode::NotSmf);
}

TEST_F(SmfControllerTest, FailedAnalysisFailsTheLoadButLeavesItMarkedLoaded)
{
    // The header, the track and its first note are good; the status F4 after them is what fails,
    // so the error comes from reading events and not from the file's form.
    const Bytes image = Smf({Track().NoteOn(0, 0, 60, 1).Raw({0x00, 0xF4}).End()});
    auto smf = Make<SmfController3NotBuffered>();
    EXPECT_EQ(smf->LoadMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::MalformedSmf);
    // The loaded flag alone does not mean that the song can be played; callers have to go by the
    // result code.
    EXPECT_TRUE(smf->GetDocument().loaded);
}

// A file rewritten between load and play: what is compiled must describe the
// new bytes, and never outgrow the records analysed for them.
TEST_F(SmfControllerTest, FileChangedOnDiskIsAnalysedAgain)
{
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "not buffered");
        std::unique_ptr<SmfController> smf = buffered
                                                 ? std::unique_ptr<SmfController>(Make<SmfController3Buffered>())
                                                 : std::unique_ptr<SmfController>(Make<SmfController3NotBuffered>());
        const std::string file = dir.Write("changing.mid", TslTest::SimpleSong(480, 0, 960));
        ASSERT_EQ(smf->LoadFile(Wide(file)), ResultCode::Ok);
        const int32_t capacityAtLoad = smf->GetDocument().analysis.eventCapacity;

        Track longer;
        // Each round adds 10 + 10 ticks, so 50 rounds end at tick 1000, with 100 note events.
        for (int i = 0; i < 50; ++i) {
            longer.NoteOn(10, 0, 60 + i % 12, 100).NoteOff(10, 0, 60 + i % 12);
        }
        dir.Write("changing.mid", Smf({longer.End()}, 96));
        ASSERT_EQ(smf->Compile(), ResultCode::Ok);
        const SmfDocument& document = smf->GetDocument();
        EXPECT_EQ(document.timeBase, 96);
        EXPECT_EQ(document.analysis.totalTick, 1000);
        // The new song needs more records than the one seen at load, so a buffer sized by the old
        // analysis would be too small for it.
        EXPECT_GT(document.analysis.eventCapacity, capacityAtLoad);
        ExpectCompiledWhole(document);
        smf->ReleaseCompiled();

        // Bytes that no longer parse are refused; the summary of the last good
        // bytes stays.
        dir.Write("changing.mid", {'R', 'I', 'F', 'F', 0, 0, 0, 0});
        // Refused at the header, whereas the malformed song further down has a good header and
        // fails only at its F5 status. Both paths must keep the old summary and leave no compiled
        // records.
        EXPECT_EQ(smf->Compile(), ResultCode::NotSmf);
        EXPECT_EQ(document.analysis.totalTick, 1000);
        EXPECT_EQ(document.stream.position, 0);
        const Bytes malformed = Smf({Track().NoteOn(0, 0, 60, 1).Raw({0x00, 0xF5}).End()});
        dir.Write("changing.mid", malformed);
        EXPECT_EQ(smf->Compile(), ResultCode::MalformedSmf);
        EXPECT_EQ(document.analysis.totalTick, 1000);
        EXPECT_EQ(document.timeBase, 96);
    }
}

TEST_F(SmfControllerTest, HostMemoryChangedUnderNotBufferedDocumentIsAnalysedAgain)
{
    const Bytes small = TslTest::SimpleSong(480, 0, 960);
    Track dense;
    // Only the control change moves time, by 1 tick, so 80 events end at tick 40.
    for (int i = 0; i < 40; ++i) {
        dense.Control(1, 0, 10, i).NoteOn(0, 0, 60, 1);
    }
    const Bytes large = Smf({dense.End()}, 480);
    // Sized for the larger song, so that both fit the one pointer and size given to LoadMemory.
    // The smaller song must be no longer than this.
    Bytes host(large.size(), 0);
    std::copy(small.begin(), small.end(), host.begin());  // trailing bytes are ignored
    auto smf = Make<SmfController3NotBuffered>();
    ASSERT_EQ(smf->LoadMemory(host.data(), static_cast<int32_t>(host.size())), ResultCode::Ok);
    // Overwritten in place: pointer and size stay the same, so only the bytes themselves can show
    // that the song has changed.
    std::copy(large.begin(), large.end(), host.begin());
    ASSERT_EQ(smf->Compile(), ResultCode::Ok);
    ExpectCompiledWhole(smf->GetDocument());
    EXPECT_EQ(smf->GetDocument().analysis.totalTick, 40);
}

}  // namespace
}  // namespace Tessaloop::Core
