// The JACK servers of tests running side by side take turns: two servers at
// once, each with clients of the library's names, can leave libjack unable
// to open any client in one of the processes (with-jack.sh tells how).
#include "MidiOutTestSupport.h"
#include "PrivateJackServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// with-jack.sh running a command that notes in `journal` when it starts
// (with whether it was told it holds the turn), keeps the server a while,
// and notes its end if the server still answers then.
std::vector<std::string> WithJackRun(const std::string& tag, const std::filesystem::path& journal)
{
    return {
        TSL_WITH_JACK,
        "--private",
        "sh",
        "-c",
        R"(echo "start $0 ${WITH_JACK_HOLDS_LOCK:-no}" >>"$1"; sleep 0.5; jack_lsp >/dev/null && echo "end $0" >>"$1")",
        tag,
        journal.string()};
}

class JackServersTurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("WITH_JACK_HOLDS_LOCK") != nullptr) {
            GTEST_SKIP() << "run under with-jack.sh, which already holds the turn";
        }
    }
    TslTest::TempDir dir_;
};

TEST_F(JackServersTurn, WithJackRunsSideBySideTakeTurns)
{
    const std::filesystem::path journal = dir_.Path() / "journal";
    TslTest::ChildProcess a(WithJackRun("a", journal), (dir_.Path() / "a.log").string());
    TslTest::ChildProcess b(WithJackRun("b", journal), (dir_.Path() / "b.log").string());
    ASSERT_TRUE(TslTest::WaitUntil([&] { return !a.Running() && !b.Running(); }, std::chrono::seconds(90)));
    EXPECT_EQ(a.Terminate(), 0);
    EXPECT_EQ(b.Terminate(), 0);
    const std::vector<std::string> lines = Lines(journal);
    ASSERT_EQ(lines.size(), 4U);
    const std::string first = lines[0] == "start a 1" ? "a" : "b";
    const std::string second = first == "a" ? "b" : "a";
    EXPECT_EQ(lines, (std::vector<std::string>{"start " + first + " 1", "end " + first, "start " + second + " 1",
                                               "end " + second}));
}

TEST_F(JackServersTurn, PrivateServerWaitsForAWithJackRun)
{
    const std::filesystem::path journal = dir_.Path() / "journal";
    TslTest::ChildProcess run(WithJackRun("run", journal), (dir_.Path() / "run.log").string());
    ASSERT_TRUE(
        TslTest::WaitUntil([&] { return !Lines(journal).empty() || !run.Running(); }, std::chrono::seconds(90)));
    {
        TslTest::PrivateJackServer server("tsl-turn-" + std::to_string(::getpid()),
                                          (dir_.Path() / "jackd.log").string());
        EXPECT_TRUE(server.Answers());
        // The run's server was gone before ours started.
        EXPECT_EQ(Lines(journal), (std::vector<std::string>{"start run 1", "end run"}));
    }
    EXPECT_EQ(run.Terminate(), 0);
}

}  // namespace
