// Runs the real clock's 5 ms periodic timer for a while and prints how
// closely it kept to its grid: the jitter of the intervals between calls,
// the lateness of each call after its deadline, the drift of the last call,
// the periods skipped, and the scheduling the timer thread obtained.
//
//   tsl_timer_jitter [--seconds N]     (default 60)

#include "platform/time/RealClock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif
#include <string>
#include <utility>
#include <vector>

namespace {

using Tessaloop::Core::Platform::CreateRealClock;

// The timer's callback only stores the current time in an array allocated beforehand and publishes
// how many entries are filled. Meanwhile the main thread sleeps for the requested time, and it
// stops the timer before it reads the entries. All figures are then worked out from those times
// and from a start time taken just before the timer was started.
constexpr int32_t PeriodMs = 5;
constexpr int64_t PeriodNs = int64_t{PeriodMs} * 1'000'000;

struct Options {
    int seconds = 60;
};

// Returns false for an unknown argument and for --seconds without a value. The limit of one day
// keeps the later conversion to milliseconds, at most 86,400,000, within an int.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // The first test catches text without digits, the second anything after the number,
            // such as 10s. A number too large for long is returned as its maximum and fails the
            // upper limit.
            if (end == argv[i] || *end != '\0' || value <= 0 || value > 24 * 3600) {
                return false;
            }
            options.seconds = static_cast<int>(value);
        } else {
            return false;
        }
    }
    return true;
}

struct Figures {
    int64_t median = 0;
    int64_t p99 = 0;
    int64_t max = 0;
};

// Takes a copy because it sorts. No values give zeros.
Figures Summarize(std::vector<int64_t> values)
{
    Figures figures;
    if (values.empty()) {
        return figures;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) {
        // Picks the nearest rank without interpolating. For 1000 values the median is at index 0.5
        // * 999 + 0.5 = 500 and p99 at 989, from 989.51.
        const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
        return values[std::min(index, values.size() - 1)];
    };
    figures.median = at(0.5);
    figures.p99 = at(0.99);
    figures.max = values.back();
    return figures;
}

void PrintFigures(const char* what, const Figures& figures)
{
    std::printf("%-34s median %8.1f us   p99 %8.1f us   max %9.1f us\n", what,
                static_cast<double>(figures.median) / 1000.0, static_cast<double>(figures.p99) / 1000.0,
                static_cast<double>(figures.max) / 1000.0);
}

#ifdef _WIN32
// Windows: the multimedia timer's own thread; its priority is the system's.
void ReadScheduling(std::atomic<int>& policy, std::atomic<int>& priority)
{
    policy = 0;
    priority = GetThreadPriority(GetCurrentThread());
}

std::string DescribeScheduling(int /*policy*/, int priority)
{
    return "multimedia timer thread, priority " + std::to_string(priority);
}
#else
// Describes the calling thread, so it has to run inside the timer's callback. If the query fails,
// both values stay as they were, and the initial policy of -1 is printed as not real-time.
void ReadScheduling(std::atomic<int>& policy, std::atomic<int>& priority)
{
    int threadPolicy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &threadPolicy, &param) == 0) {
        policy = threadPolicy;
        priority = param.sched_priority;
    }
}

std::string DescribeScheduling(int policy, int priority)
{
    switch (policy) {
    case SCHED_FIFO: return "SCHED_FIFO priority " + std::to_string(priority) + " (real-time obtained)";
    case SCHED_RR: return "SCHED_RR priority " + std::to_string(priority) + " (real-time obtained)";
    case SCHED_OTHER: return "SCHED_OTHER (real-time refused, normal priority)";
    default: return "policy " + std::to_string(policy) + " (not real-time)";
    }
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
        return 2;
    }

    auto clock = CreateRealClock();
    // Room for every call with a margin; the callback never allocates.
    const size_t capacity = static_cast<size_t>(options.seconds) * (1000 / PeriodMs) + 1000;
    // Filled with zeros up front, so the callback only assigns to existing elements. 60 s need 60
    // * 200 = 12,000 entries and get 13,000.
    std::vector<int64_t> times(capacity);
    std::atomic<size_t> count{0};
    std::atomic<int> policy{-1};
    std::atomic<int> priority{0};

    // Read before the timer starts, so a delay between this point and the timer's own first period
    // shows up as lateness.
    const int64_t start = clock->NowNanoseconds();
    auto timer = clock->StartPeriodicTimer(PeriodMs, [&](int64_t) {
        const int64_t now = clock->NowNanoseconds();
        const size_t index = count.load(std::memory_order_relaxed);
        // Done once, on the first call, because only here does the code run on the timer's thread.
        if (index == 0) {
            ReadScheduling(policy, priority);
        }
        if (index < times.size()) {
            times[index] = now;
            // The release store comes after the time is written, so a reader that sees the new
            // count also sees the entry. Calls beyond the capacity are not recorded.
            count.store(index + 1, std::memory_order_release);
        }
    });
    if (!timer) {
        std::fprintf(stderr, "could not start the timer\n");
        return 1;
    }
    std::printf("running the %d ms timer for %d s...\n", PeriodMs, options.seconds);
    std::fflush(stdout);
    clock->SleepMilliseconds(options.seconds * 1000);
    // The timer is stopped and released before the results are read, and before the locals its
    // callback refers to go away.
    timer->Stop();
    timer.reset();

    const size_t calls = count.load(std::memory_order_acquire);
    // An interval needs two calls.
    if (calls < 2) {
        std::fprintf(stderr, "the timer was called %zu times\n", calls);
        return 1;
    }
    std::vector<int64_t> jitter;
    jitter.reserve(calls - 1);
    for (size_t i = 1; i < calls; ++i) {
        // Early and late count alike: intervals of 5.2 ms and 4.9 ms give 0.2 ms and 0.1 ms.
        jitter.push_back(std::abs(times[i] - times[i - 1] - PeriodNs));
    }
    // Each call belongs to the last grid deadline at or before it.
    std::vector<int64_t> lateness;
    lateness.reserve(calls);
    for (size_t i = 0; i < calls; ++i) {
        // The result lies between 0 and just under 5 ms. A call 15.3 ms after the start is 0.3 ms
        // late; one that comes 0.1 ms before its deadline counts as 4.9 ms after the previous one.
        lateness.push_back((times[i] - start) % PeriodNs);
    }
    const int64_t lastIndex = (times[calls - 1] - start) / PeriodNs;
    // The same quantity as the lateness of the final call, shown alone because an error that
    // builds up over the run would appear here.
    const int64_t drift = times[calls - 1] - (start + lastIndex * PeriodNs);
    // Takes the first deadline to be one period after the start. If the last call falls in period
    // 12,000 and 11,998 calls were recorded, two periods were skipped.
    const int64_t skipped = lastIndex - static_cast<int64_t>(calls);

    std::printf("calls                              %zu over %lld periods\n", calls, static_cast<long long>(lastIndex));
    PrintFigures("period jitter |interval - 5 ms|", Summarize(std::move(jitter)));
    PrintFigures("lateness after the deadline", Summarize(std::move(lateness)));
    std::printf("drift of the last call            %.1f us after start + %lld x 5 ms\n",
                static_cast<double>(drift) / 1000.0, static_cast<long long>(lastIndex));
    std::printf("periods skipped                    %lld\n", static_cast<long long>(skipped));
    std::printf("timer thread scheduling            %s\n", DescribeScheduling(policy, priority).c_str());
    return 0;
}
