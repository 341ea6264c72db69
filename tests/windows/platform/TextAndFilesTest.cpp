// Text and file names on Windows: the host's narrow text is in the ANSI code
// page, converted by the system, and the file is opened by its UTF-16 name.
#include "SmfBuilder.h"
#include "TempDir.h"
#include "base/ResultCode.h"
#include "platform/FileReader.h"
#include "platform/TextConversion.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <windows.h>

namespace Tessaloop::Core::Platform {
namespace {

TEST(WindowsText, TheSystemCharsetIsTheAnsiCodePage)
{
    EXPECT_EQ(SystemCharset(), "CP" + std::to_string(GetACP()));
}

TEST(WindowsText, ConvertsInTheCodePageAsked)
{
    struct Case {
        const char* charset;
        std::string narrow;
        std::u16string wide;
    };
    const std::vector<Case> cases{
        {"CP932", "\x8B\xC8.mid", u"\u66F2.mid"},  // 曲 in Shift_JIS
        {"CP1252", "caf\xE9.mid", u"caf\u00E9.mid"},
        {"UTF-8", "\xE6\x9B\xB2", u"\u66F2"},
        {"CP1252", "", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NarrowToUtf16(c.narrow, c.charset), c.wide) << c.charset;
        EXPECT_EQ(Utf16ToNarrow(c.wide, c.charset), c.narrow) << c.charset;
    }
    // A character the code page cannot spell is refused, not turned into '?'.
    EXPECT_EQ(Utf16ToNarrow(u"\u66F2", "CP1252"), std::nullopt);
    EXPECT_EQ(NarrowToUtf16("x", "EUC-JP"), std::nullopt) << "not a code page";
}

// A file whose name has a character of the ANSI code page beyond ASCII is
// found by the name the host spells in that code page.
TEST(WindowsFiles, NarrowNamesInTheAnsiCodePageOpenTheirFile)
{
    std::u16string character;
    if (GetACP() == 1252) {
        character = u"\u00E9";
    } else if (GetACP() == 932) {
        character = u"\u66F2";
    } else {
        GTEST_SKIP() << "no test character for code page " << GetACP();
    }
    TslTest::TempDir dir;
    const std::wstring folder = dir.Path().wstring();
    const std::wstring name = folder + L"\\song" + std::wstring(character.begin(), character.end()) + L".mid";
    const TslTest::Bytes song = TslTest::SimpleSong(192);
    {
        std::ofstream out(std::filesystem::path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    }
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadWholeFile(std::u16string(name.begin(), name.end()), bytes), ResultCode::Ok);
    EXPECT_EQ(bytes, song);

    const auto narrow = Utf16ToNarrow(std::u16string(name.begin(), name.end()), SystemCharset());
    ASSERT_TRUE(narrow.has_value());
    ASSERT_EQ(TSLAddList(narrow->c_str(), 0, 1), TSL_OK);
    SmfInfoRecord info{};
    info.Size = static_cast<int32_t>(sizeof info);
    ASSERT_EQ(TSLGetSMFDatas(&info, 1), TSL_OK);
    EXPECT_EQ(info.TimeBase, 192);
    TSLFree();
}

}  // namespace
}  // namespace Tessaloop::Core::Platform
