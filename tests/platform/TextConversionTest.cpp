/*
 * Checks how the charset for narrow text is chosen from the locale variables, and how text
 * converts between that charset and UTF-16. Both table-driven suites take their rows as test
 * parameters. The charset suite changes the process-wide environment, so each test holds a guard
 * object while it calls SystemCharset. The conversion tests name their charset explicitly and do
 * not depend on the environment.
 */
#include "platform/TextConversion.h"
#include "CaseName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {
namespace {

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnvironment {
public:
    // A null argument removes its variable, while an empty string sets it to empty; the table
    // needs both states.
    LocaleEnvironment(const char* lcAll, const char* lcCtype, const char* lang)
    {
        const char* values[] = {lcAll, lcCtype, lang};
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(Names[i]);
            // Copied into a string because the pointer from getenv may not survive the setenv or
            // unsetenv below. An empty optional records that the variable was not set at all.
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
            if (values[i]) {
                ::setenv(Names[i], values[i], 1);
            } else {
                ::unsetenv(Names[i]);
            }
        }
    }
    ~LocaleEnvironment()
    {
        for (int i = 0; i < 3; ++i) {
            if (saved_[i]) {
                ::setenv(Names[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(Names[i]);
            }
        }
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    // Same order as the constructor's values array, since both are indexed together.
    static constexpr const char* Names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved_[3];
};

struct CharsetCase {
    const char* name;
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* charset;
};

class SystemCharsetTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(SystemCharsetTest, ComesFromTheEnvironment)
{
    const CharsetCase& c = GetParam();
    // Named so that it lives to the end of the test; a temporary would restore the variables
    // before SystemCharset reads them.
    LocaleEnvironment environment(c.lcAll, c.lcCtype, c.lang);
    EXPECT_EQ(SystemCharset(), c.charset);
}

// In EmptyIsUnset, the empty LC_ALL and LC_CTYPE are passed over, and LANG's ja_JP.eucJP@mod
// yields eucJP, without the territory or the @ modifier.
INSTANTIATE_TEST_SUITE_P(
    Locales, SystemCharsetTest,
    ::testing::Values(CharsetCase{"NothingSet", nullptr, nullptr, nullptr, "UTF-8"},
                      CharsetCase{"CLocale", nullptr, nullptr, "C", "UTF-8"},
                      CharsetCase{"PosixLocale", "POSIX", nullptr, "ja_JP.eucJP", "UTF-8"},
                      CharsetCase{"LcAllWins", "ja_JP.SJIS", "de_DE.ISO-8859-1", "ja_JP.eucJP", "SJIS"},
                      CharsetCase{"LcCtypeBeforeLang", nullptr, "ja_JP.eucJP", "C.UTF-8", "eucJP"},
                      CharsetCase{"EmptyIsUnset", "", "", "ja_JP.eucJP@mod", "eucJP"},
                      CharsetCase{"CUtf8", nullptr, nullptr, "C.UTF-8", "UTF-8"},
                      CharsetCase{"UnknownCharsetIsC", nullptr, nullptr, "en_US.bogus", "UTF-8"},
                      CharsetCase{"UnknownSolarisJapanese", "ja_JP.PCK", nullptr, nullptr, "UTF-8"}),
    TslTest::CaseName());

struct RoundTripCase {
    const char* name;
    const char* charset;
    std::string narrow;
    std::u16string wide;
};

class ConversionTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ConversionTest, RoundTrips)
{
    const RoundTripCase& c = GetParam();
    EXPECT_EQ(NarrowToUtf16(c.narrow, c.charset), c.wide);
    EXPECT_EQ(Utf16ToNarrow(c.wide, c.charset), c.narrow);
}

// The three Japanese rows spell the same two characters in different bytes. OutsideBmp turns four
// UTF-8 bytes into the surrogate pair D83C DFB5.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConversionTest,
    ::testing::Values(RoundTripCase{"Ascii", "UTF-8", "/tmp/song.mid", u"/tmp/song.mid"},
                      RoundTripCase{"Empty", "UTF-8", "", u""},
                      RoundTripCase{"JapaneseUtf8", "UTF-8", "\xE6\x9B\xB2\xE3\x81\xAE.mid", u"\u66F2\u306E.mid"},
                      RoundTripCase{"JapaneseEucJp", "EUC-JP", "\xB6\xCA\xA4\xCE.mid", u"\u66F2\u306E.mid"},
                      RoundTripCase{"JapaneseShiftJis", "SHIFT_JIS", "\x8B\xC8\x82\xCC.mid", u"\u66F2\u306E.mid"},
                      RoundTripCase{"OutsideBmp", "UTF-8", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"}),
    TslTest::CaseName());

TEST(ConversionFailures, InvalidOrUnspellableTextGivesNothing)
{
    // These bytes are valid EUC-JP, but B6 is a continuation byte and cannot start a UTF-8
    // character.
    EXPECT_FALSE(NarrowToUtf16("\xB6\xCA", "UTF-8"));
    // ISO-8859-1 ends at U+00FF, so it has no byte for this character.
    EXPECT_FALSE(Utf16ToNarrow(u"\u66F2", "ISO-8859-1"));
    EXPECT_FALSE(NarrowToUtf16("abc", "NO-SUCH-CHARSET"));
}

}  // namespace
}  // namespace Tessaloop::Core::Platform
