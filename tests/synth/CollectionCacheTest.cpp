// The DLS collections of a port system: each file read once while it stays
// the same, lent to one engine at a time, read again once it changed, and
// never deleted by an engine it was lent to.
#include "synth/port/CollectionCache.h"
#include "DlsBuilder.h"
#include "SynthTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

using TslTest::DlsBuilder;

// FluidSynth's bank of a DLS instrument of bank MSB `msb`, LSB 0.
constexpr int FluidBankOfMsb(int msb)
{
    return (msb & 63) * 256;
}

class CollectionCacheTest : public ::testing::Test {
protected:
    // A collection of `count` instruments on bank MSB `msb`.
    std::string Write(const std::string& name, int msb, int count = 4)
    {
        std::vector<DlsBuilder::Instrument> instruments = DlsBuilder::Many(count);
        for (auto& instrument : instruments) {
            instrument.bankMsb = msb;
            instrument.bankLsb = 0;
        }
        const std::string path = (dir.Path() / name).string();
        DlsBuilder::Write(path, DlsBuilder::Build(instruments));
        return path;
    }

    std::shared_ptr<SynthEngine> Engine()
    {
        std::shared_ptr<SynthEngine> engine = TslTest::MakeEngine();
        EXPECT_TRUE(engine);
        return engine;
    }

    std::unique_ptr<CollectionCache::Lent> Lend(const std::shared_ptr<SynthEngine>& engine, const std::string& path)
    {
        std::string error;
        auto lent = cache->Lend(engine, path, error);
        EXPECT_TRUE(lent) << error;
        return lent;
    }

    // The SoundFont a lent collection is in its engine.
    static fluid_sfont_t* SoundFontOf(const CollectionCache::Lent& lent)
    {
        return fluid_synth_get_sfont_by_id(lent.Engine()->Synth(), lent.SoundFontId());
    }

    // A note on the collection's instrument of bank MSB `msb`, program 0,
    // rendered: whether it sounds.
    static bool Sounds(const CollectionCache::Lent& lent, int msb)
    {
        SynthEngine& engine = *lent.Engine();
        if (fluid_synth_program_select(engine.Synth(), 0, lent.SoundFontId(), FluidBankOfMsb(msb), 0) != FLUID_OK) {
            return false;
        }
        fluid_synth_noteon(engine.Synth(), 0, 60, 100);
        const std::vector<float> samples = TslTest::RenderFrames(engine, 4096);
        fluid_synth_all_sounds_off(engine.Synth(), -1);
        TslTest::RenderFrames(engine, 64);
        return std::any_of(samples.begin(), samples.end(),
                           [](float sample) { return std::fabs(sample) > TslTest::SilenceLevel; });
    }

    TslTest::TempDir dir;
    std::shared_ptr<CollectionCache> cache = CollectionCache::Create();
};

// A port chosen again and again adds the same files each time: each is read
// once, and what is lent is the SoundFont read then, whole.
TEST_F(CollectionCacheTest, FilesAreReadOncePerVersionWhateverTheAdds)
{
    const std::string a = Write("a.dls", 10);
    const std::string b = Write("b.dls", 11);
    const auto engine = Engine();
    fluid_sfont_t* first = nullptr;
    for (int cycle = 0; cycle < 100; ++cycle) {
        auto lentA = Lend(engine, a);
        auto lentB = Lend(engine, b);
        ASSERT_TRUE(lentA && lentB);
        if (cycle == 0) {
            first = SoundFontOf(*lentA);
        }
        ASSERT_EQ(SoundFontOf(*lentA), first) << "cycle " << cycle;
        ASSERT_EQ(fluid_synth_sfcount(engine->Synth()), 3);
    }
    EXPECT_EQ(cache->Loads(), 2u);
    EXPECT_EQ(cache->Copies(), 2u);
    EXPECT_EQ(fluid_synth_sfcount(engine->Synth()), 1) << "every collection went off the engine";
    auto again = Lend(engine, a);
    ASSERT_TRUE(again);
    EXPECT_TRUE(Sounds(*again, 10)) << "taken off the engine a hundred times, the SoundFont is whole";
}

// One engine adding a file twice, or two engines at once, get copies of
// their own (the DLS reader's sample objects are written by every note-on);
// the copies are kept and lent again.
TEST_F(CollectionCacheTest, EnginesShareNoCopyWhileTheyLive)
{
    const std::string a = Write("a.dls", 10);
    const auto one = Engine();
    const auto two = Engine();
    for (int cycle = 0; cycle < 3; ++cycle) {
        auto first = Lend(one, a);
        auto second = Lend(one, a);
        ASSERT_TRUE(first && second);
        EXPECT_NE(SoundFontOf(*first), SoundFontOf(*second));
    }
    EXPECT_EQ(cache->Loads(), 2u);

    // Both copies were last lent to `one`, which lives: `two` gets a third.
    auto onTwo = Lend(two, a);
    ASSERT_TRUE(onTwo);
    EXPECT_EQ(cache->Loads(), 3u);
    onTwo.reset();
    auto onOne = Lend(one, a);
    ASSERT_TRUE(onOne);
    EXPECT_EQ(cache->Loads(), 3u) << "`one` has its own copies back";
}

// A copy goes to another engine once the one it was lent to is gone; until
// then the lent collection holds that engine, which must not delete the
// copy with itself.
TEST_F(CollectionCacheTest, CopyOfAnEngineThatWentGoesToTheNext)
{
    const std::string a = Write("a.dls", 10);
    std::weak_ptr<SynthEngine> gone;
    fluid_sfont_t* sfont = nullptr;
    {
        auto lent = Lend(Engine(), a);
        ASSERT_TRUE(lent);
        gone = lent->Engine();
        sfont = SoundFontOf(*lent);
        EXPECT_FALSE(gone.expired()) << "the lent collection holds its engine";
    }
    EXPECT_TRUE(gone.expired());
    const auto next = Engine();
    auto lent = Lend(next, a);
    ASSERT_TRUE(lent);
    EXPECT_EQ(SoundFontOf(*lent), sfont);
    EXPECT_EQ(cache->Loads(), 1u);
    EXPECT_TRUE(Sounds(*lent, 10));
}

// A file that changed is read again, and the engine gets the new
// instruments; the copy of the old version goes at the next lend, as does
// the copy of a file that went away.
TEST_F(CollectionCacheTest, ChangedFilesAreReadAgainAndOldCopiesGo)
{
    const std::string a = Write("a.dls", 10);
    const std::string b = Write("b.dls", 11);
    const auto engine = Engine();
    Lend(engine, a).reset();
    Lend(engine, b).reset();
    ASSERT_EQ(cache->Copies(), 2u);

    // Another bank, another size; the same name.
    Write("a.dls", 20, 5);
    auto changed = Lend(engine, a);
    ASSERT_TRUE(changed);
    EXPECT_EQ(cache->Loads(), 3u);
    EXPECT_NE(fluid_sfont_get_preset(SoundFontOf(*changed), FluidBankOfMsb(20), 0), nullptr);
    EXPECT_EQ(fluid_sfont_get_preset(SoundFontOf(*changed), FluidBankOfMsb(10), 0), nullptr);
    EXPECT_EQ(cache->Copies(), 2u) << "the old version of a.dls went";
    changed.reset();

    // The same bytes, the file touched.
    const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
    Lend(engine, b).reset();
    EXPECT_EQ(cache->Loads(), 4u) << "the time of its last change is part of a file's version";

    std::filesystem::remove(b);
    std::string error;
    EXPECT_FALSE(cache->Lend(engine, b, error));
    EXPECT_EQ(cache->Copies(), 1u) << "the copy of a file that went away goes";
    EXPECT_FALSE(cache->Lend(engine, Write("not.dls", 1, 0), error)) << "a collection without instruments";
    EXPECT_EQ(cache->Copies(), 1u);
}

}  // namespace
}  // namespace Tessaloop::Core::Synth
