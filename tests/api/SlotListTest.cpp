/*
 * Drives the exported slot calls and checks which slots exist, what each holds and when the player
 * is stopped. Songs are written with different divisions, so the time base read back from a slot
 * tells which song it holds. Tests that play set a device first, and they call Take() after the
 * setup to drop the calls recorded so far, so that the next Take() shows only what the tested step
 * caused. The last tests, left out on Windows, change the locale variables and check which file a
 * name opens.
 */
#include "ControllerFixture.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "api/TslController.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

using Calls = std::vector<std::string>;
using TslTest::Bytes;

class SlotListTest : public TslTest::ControllerFixture {
protected:
    std::string Song(const std::string& name, int division = 480) const
    {
        return dir.Write(name, TslTest::SimpleSong(division));
    }
    std::string Broken(const std::string& name) const { return dir.Write(name, {'n', 'o', 'p', 'e', '!', '!'}); }
    // Gives the slot's time base, or the negated error code when the lookup fails, so one
    // comparison covers both: a missing slot reads as -TSL_ERR_NO_SLOT.
    static int32_t TimeBaseOf(int32_t slot)
    {
        SmfInfoRecord info{};
        // Size tells the library how much of the record it may fill in, so it has to be set before
        // the call.
        info.Size = sizeof info;
        const int32_t result = TSLGetSMFDatas(&info, slot);
        return result == TSL_OK ? info.TimeBase : -result;
    }
    static Tessaloop::Core::TslController& Controller() { return *Tessaloop::Core::ExistingController(); }

    TslTest::TempDir dir;
};

// Slot 0 asks for an automatic id. The three calls take 1, 2 and 3; the broken file uses up 2 but
// leaves it empty.
TEST_F(SlotListTest, AutomaticIdsCountFailedLoadsToo)
{
    EXPECT_EQ(TSLAddList(Song("a.mid").c_str(), 0, 0), TSL_OK);
    EXPECT_EQ(TSLAddList(Broken("b.mid").c_str(), 0, 0), TSL_ERR_NOT_SMF);
    EXPECT_EQ(TSLAddList(Song("c.mid").c_str(), 0, 0), TSL_OK);
    EXPECT_STREQ(TSLViewList(), "1,3");
    EXPECT_EQ(Controller().NextAutomaticSlotId(), 4);
}

TEST_F(SlotListTest, AutomaticIdReplacesAHostChosenSlot)
{
    ASSERT_EQ(TSLAddList(Song("a.mid", 96).c_str(), 0, 2), TSL_OK);
    // Automatic ids do not skip slots in use: this load takes 1, and the next takes 2 and replaces
    // the song of division 96 there.
    ASSERT_EQ(TSLAddList(Song("b.mid", 120).c_str(), 0, 0), TSL_OK);
    ASSERT_EQ(TSLAddList(Song("c.mid", 240).c_str(), 0, 0), TSL_OK);
    EXPECT_STREQ(TSLViewList(), "1,2");
    EXPECT_EQ(TimeBaseOf(1), 120);
    EXPECT_EQ(TimeBaseOf(2), 240);
}

TEST_F(SlotListTest, SingleSlotLoadsUseSlotZero)
{
    ASSERT_EQ(TSLAddList(Song("a.mid").c_str(), 0, 5), TSL_OK);
    ASSERT_EQ(TSLLoadFile(Song("b.mid", 96).c_str(), 0), TSL_OK);
    const Bytes image = TslTest::SimpleSong(192);
    ASSERT_EQ(TSLReadMemory(image.data(), static_cast<int32_t>(image.size()), 1), TSL_OK);
    EXPECT_STREQ(TSLViewList(), "0,5");
    EXPECT_EQ(TimeBaseOf(0), 192);
    // Neither the single-slot loads nor the host's choice of 5 took an automatic id, so the first
    // one is still to come.
    EXPECT_EQ(Controller().NextAutomaticSlotId(), 1);
}

TEST_F(SlotListTest, NegativeIdsComeFirst)
{
    for (const int32_t slot : {7, -3, INT32_MIN, INT32_MAX}) {
        ASSERT_EQ(TSLAddList(Song("s.mid").c_str(), 0, slot), TSL_OK);
    }
    ASSERT_EQ(TSLLoadFile(Song("s.mid").c_str(), 0), TSL_OK);
    // The order is that of signed numbers, not of loading: slot 0, loaded last, stands between -3
    // and 7.
    EXPECT_STREQ(TSLViewList(), "-2147483648,-3,0,7,2147483647");
}

TEST_F(SlotListTest, ListTextStaysUntilTheNextCall)
{
    EXPECT_STREQ(TSLViewList(), "");
    ASSERT_EQ(TSLAddList(Song("a.mid").c_str(), 0, 0), TSL_OK);
    const char* first = TSLViewList();
    const std::string copy = first;
    ASSERT_EQ(TSLAddList(Song("b.mid").c_str(), 0, 0), TSL_OK);
    TSLDeleteList(1);
    // The old pointer has to be read before the next TSLViewList, which may replace the text;
    // loads and deletions in between leave it alone.
    EXPECT_EQ(std::string(first), copy);
    EXPECT_STREQ(TSLViewList(), "2");
}

TEST_F(SlotListTest, FailedReloadEmptiesTheSlot)
{
    // Without a device TSLPlay fails with TSL_ERR_NOTHING before the slot matters, and the check
    // below would not see the empty slot.
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(TSLAddList(Song("a.mid").c_str(), 0, 3), TSL_OK);
    EXPECT_EQ(TSLAddList((dir.Path() / "missing.mid").string().c_str(), 0, 3), TSL_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(TSLPlay(1, 3, 0), TSL_ERR_NO_SLOT);
    EXPECT_EQ(TimeBaseOf(3), -TSL_ERR_NO_SLOT);
}

TEST_F(SlotListTest, ReloadingThePlayingSlotStopsFirst)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(TSLAddList(Song("a.mid").c_str(), 0, 1), TSL_OK);
    ASSERT_EQ(TSLAddList(Song("b.mid").c_str(), 0, 2), TSL_OK);
    ASSERT_EQ(TSLPlay(1, 1, 0), TSL_OK);
    Take();
    ASSERT_EQ(TSLAddList(Song("c.mid").c_str(), 0, 2), TSL_OK);  // not the playing slot
    EXPECT_TRUE(Take().empty());
    ASSERT_EQ(TSLAddList(Song("d.mid").c_str(), 0, 1), TSL_OK);
    // The recorded text notes that the song's document still existed at the stop: the player has
    // to let go of it before the load replaces it.
    EXPECT_EQ(Take(), Calls{"stop (document alive)"});
}

TEST_F(SlotListTest, PlayOfMissingSlotStopsAndKeepsLastPlayed)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(TSLAddList(Song("a.mid").c_str(), 0, 4), TSL_OK);
    ASSERT_EQ(TSLPlay(9, 4, 0), TSL_OK);
    Take();
    // A failed play still ends what was playing, but slot 4 stays the last played one, which later
    // deletions and reloads are compared with.
    EXPECT_EQ(TSLPlay(9, 5, 0), TSL_ERR_NO_SLOT);
    EXPECT_EQ(Take(), Calls{"stop (document alive)"});
    EXPECT_EQ(Controller().LastPlayedSlot(), 4);
}

TEST_F(SlotListTest, PlayPassesOptionsAndRecordsOnlySuccess)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(TSLAddList(Song("a.mid").c_str(), 0, 4), TSL_OK);
    ASSERT_EQ(TSLAddList(Song("b.mid").c_str(), 0, 6), TSL_OK);
    Take();
    ASSERT_EQ(TSLPlay(0x29, 4, 120), TSL_OK);
    // Options 0x29 arrive unchanged as 41, followed by the start tick 120; a stop goes before the
    // play.
    EXPECT_EQ(Take(), (Calls{"stop 0", "play 41 120 0 0"}));
    // From here the recording player refuses to start. Slot 6 exists, yet it must not become the
    // last played slot.
    log->playResult = TSL_ERR_PLAY_START;
    EXPECT_EQ(TSLPlay(1, 6, 0), TSL_ERR_PLAY_START);
    EXPECT_EQ(Controller().LastPlayedSlot(), 4);
}

TEST_F(SlotListTest, DeleteAndFlushStopThePlayingSlotFirst)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    for (const int32_t slot : {1, 2, 3}) {
        ASSERT_EQ(TSLAddList(Song("s.mid").c_str(), 0, slot), TSL_OK);
    }
    ASSERT_EQ(TSLPlay(1, 2, 0), TSL_OK);
    Take();
    // Neither a slot that is not playing nor one that does not exist may disturb the player.
    TSLDeleteList(1);
    TSLDeleteList(42);
    EXPECT_TRUE(Take().empty());
    TSLDeleteList(2);
    EXPECT_EQ(Take(), Calls{"stop (document alive)"});
    ASSERT_EQ(TSLPlay(1, 3, 0), TSL_OK);
    Take();
    TSLFlushList();
    EXPECT_EQ(Take(), Calls{"stop (document alive)"});
    EXPECT_STREQ(TSLViewList(), "");
    // The automatic numbering is not reset by a flush.
    ASSERT_EQ(TSLAddList(Song("t.mid").c_str(), 0, 0), TSL_OK);
    // The loads above named their slots, so this one gets the first automatic id.
    EXPECT_STREQ(TSLViewList(), "1");
}

TEST_F(SlotListTest, FlushWithoutThePlayedSlotDoesNotStop)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(TSLAddList(Song("s.mid").c_str(), 0, 1), TSL_OK);
    Take();
    TSLFlushList();  // slot 0, the last played one, is not in the list
    EXPECT_TRUE(Take().empty());
}

TEST_F(SlotListTest, MemoryImagesBorrowedOrCopiedByOptionBitZero)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    // Only the lowest bit counts, for negative options too: 1, 3 and -1 have it set and copy the
    // image, while 0, 2 and -2 borrow the host's memory.
    for (const int32_t option : {0, 1, 2, 3, -1, -2}) {
        SCOPED_TRACE(option);
        auto host = std::make_unique<Bytes>(TslTest::SimpleSong(96));
        ASSERT_EQ(TSLReadList(host->data(), static_cast<int32_t>(host->size()), option, 8), TSL_OK);
        const Tessaloop::Core::SmfDocument& document = Controller().Slot(8)->GetDocument();
        const bool buffered = (option & 1) != 0;
        EXPECT_EQ(document.image.data == host->data(), !buffered);
        if (buffered) {
            host.reset();  // the host frees its memory at once
        }
        // Compiling reads the image, so with the host's memory gone it works only from the slot's
        // own copy. A borrowed image needs the host's bytes until the slot is deleted below.
        EXPECT_EQ(Controller().Slot(8)->Compile(), TSL_OK);
        EXPECT_EQ(document.timeBase, 96);
        Controller().Slot(8)->ReleaseCompiled();
        TSLDeleteList(8);
    }
}

TEST_F(SlotListTest, NullArgumentsFailLikeUnreadableInput)
{
    ASSERT_EQ(TSLAddList(Song("a.mid").c_str(), 0, 1), TSL_OK);
    EXPECT_EQ(TSLAddList(nullptr, 0, 1), TSL_ERR_FILE_OPEN);
    EXPECT_EQ(TSLLoadFile(nullptr, 0), TSL_ERR_FILE_OPEN);
    EXPECT_EQ(TSLReadList(nullptr, 100, 1, 2), TSL_ERR_NOT_SMF);
    EXPECT_EQ(TSLReadMemory(nullptr, 0, 0), TSL_ERR_NOT_SMF);
    // The null path also emptied slot 1, as any failed load does.
    EXPECT_STREQ(TSLViewList(), "");
}

// The count wraps to 1 rather than overflowing, and so passes over the negative ids and 0, which
// stands for an automatic choice.
TEST(AutomaticSlotIds, StartAgainAtOneAfterTheLargestId)
{
    Tessaloop::Core::AutomaticSlotIds ids(INT32_MAX - 1);
    EXPECT_EQ(ids.Take(), INT32_MAX - 1);
    EXPECT_EQ(ids.Take(), INT32_MAX);
    EXPECT_EQ(ids.Take(), 1);
    EXPECT_EQ(ids.Take(), 2);
}

#ifndef _WIN32
// Paths are narrow text in the locale's character set, taken from the
// environment: a Japanese file name opens in a UTF-8 and in an EUC-JP locale.
class LocalePathTest : public SlotListTest {
protected:
    void SetUp() override
    {
        SlotListTest::SetUp();
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(name);
            // A variable that was not set is kept as nullopt, so that TearDown removes it again
            // instead of leaving it set to an empty text.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    // The environment belongs to the whole process; without this, later tests would run in the
    // locale set here.
    void TearDown() override
    {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        SlotListTest::TearDown();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LocalePathTest, JapaneseNamesOpenInTheirLocale)
{
    // 曲.mid in UTF-8 and in EUC-JP.
    const std::string utf8Name = "\xE6\x9B\xB2.mid";
    const std::string eucName = "\xB6\xCA.mid";
    dir.Write(utf8Name, TslTest::SimpleSong(96));
    dir.Write(eucName, TslTest::SimpleSong(192));

    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::setenv("LANG", "C", 1);  // C means UTF-8
    EXPECT_EQ(TSLAddList((dir.Path() / utf8Name).string().c_str(), 0, 1), TSL_OK);
    EXPECT_EQ(TimeBaseOf(1), 96);

    ::setenv("LC_ALL", "ja_JP.eucJP", 1);
    // LC_ALL outranks LANG, so the earlier setting need not be removed.
    EXPECT_EQ(TSLAddList((dir.Path() / eucName).string().c_str(), 0, 2), TSL_OK);
    EXPECT_EQ(TimeBaseOf(2), 192);
    // Bytes that are not text in the locale's character set still name the
    // file that has them as its name.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(TSLAddList((dir.Path() / eucName).string().c_str(), 0, 3), TSL_OK);
    EXPECT_EQ(TimeBaseOf(3), 192);
}

// The file opened is the one the host's bytes name. BIG5 gives A2 CC and
// A4 51 the same character (U+5341), so a trip through UTF-16 would open
// A4 51 for either; and a missing file stays missing (2), not unopenable.
TEST_F(LocalePathTest, TheHostsBytesNameTheFile)
{
    const std::string first = "\xA2\xCC.mid";
    const std::string second = "\xA4\x51.mid";
    ::unsetenv("LC_CTYPE");
    ::unsetenv("LANG");
    ::setenv("LC_ALL", "zh_TW.BIG5", 1);
    dir.Write(first, TslTest::SimpleSong(96));
    // Only the first file exists yet. Opening it under the second name would mean that the bytes
    // had been converted on the way.
    EXPECT_EQ(TSLAddList((dir.Path() / second).string().c_str(), 0, 1), TSL_ERR_FILE_NOT_FOUND);
    ASSERT_EQ(TSLAddList((dir.Path() / first).string().c_str(), 0, 1), TSL_OK);
    EXPECT_EQ(TimeBaseOf(1), 96);
    dir.Write(second, TslTest::SimpleSong(240));
    ASSERT_EQ(TSLAddList((dir.Path() / first).string().c_str(), 0, 2), TSL_OK);
    ASSERT_EQ(TSLAddList((dir.Path() / second).string().c_str(), 0, 3), TSL_OK);
    // With both files present, the divisions 96 and 240 show that each name opened its own file.
    EXPECT_EQ(TimeBaseOf(2), 96);
    EXPECT_EQ(TimeBaseOf(3), 240);

    // A locale whose character set no converter knows: glibc falls back to
    // the C locale, and so do we; plain names load as ever.
    ::setenv("LC_ALL", "en_US.bogus", 1);
    EXPECT_EQ(TSLAddList(Song("plain.mid", 120).c_str(), 0, 4), TSL_OK);
    EXPECT_EQ(TimeBaseOf(4), 120);
}

#endif

}  // namespace
