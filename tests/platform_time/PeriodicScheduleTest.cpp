/*
 * Checks the arithmetic that moves a periodic schedule on after a call ends, on a grid of start +
 * index x period. Each table row gives the index of a call and the time it ended; the one test
 * body compares the index that comes back with the row and with the grid itself.
 */
#include "platform/time/PeriodicSchedule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Tessaloop::Core::Platform {
namespace {

struct NextDeadlineCase {
    const char* name;
    int64_t start;
    int64_t period;
    // The result is at least index + 1 even when now reads early: index 3 is due at 1015, and
    // ending at 1012 still gives 4, not 3 again.
    int64_t index;  // the deadline whose call just ended
    int64_t now;    // when it ended
    int64_t expectedNext;
};

void PrintTo(const NextDeadlineCase& c, std::ostream* out)
{
    *out << c.name;
}

class NextDeadline : public testing::TestWithParam<NextDeadlineCase> {};

TEST_P(NextDeadline, IsTheFirstGridPointAfterNow)
{
    const auto& c = GetParam();
    const int64_t next = NextDeadlineIndex(c.start, c.period, c.index, c.now);
    EXPECT_EQ(next, c.expectedNext);
    // Strictly after: a call ending at 1010 rules out index 2, whose deadline is 1010, and gives
    // 3.
    EXPECT_GT(c.start + next * c.period, c.now);
}

// Start 1000, period 5: deadlines 1005, 1010, 1015, ...
INSTANTIATE_TEST_SUITE_P(Cases, NextDeadline,
                         testing::Values(NextDeadlineCase{"OnTime", 1000, 5, 1, 1005, 2},
                                         NextDeadlineCase{"LateWithinThePeriod", 1000, 5, 1, 1009, 2},
                                         NextDeadlineCase{"EndingOnTheNextDeadlineSkipsIt", 1000, 5, 1, 1010, 3},
                                         NextDeadlineCase{"SeveralPeriodsLateRunsOnceThenRejoins", 1000, 5, 1, 1023, 5},
                                         NextDeadlineCase{"LateAgainLaterOn", 1000, 5, 7, 1052, 11},
                                         NextDeadlineCase{"ClockReadBeforeTheDeadlineStillMovesOn", 1000, 5, 3, 1012,
                                                          4},
                                         NextDeadlineCase{"LargeTimesStayOnTheGrid", 4'000'000'000'000, 5'000'000, 100,
                                                          4'000'512'345'678, 103}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace Tessaloop::Core::Platform
