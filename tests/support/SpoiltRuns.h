#pragma once

// Repeating an end-to-end run that the machine spoilt: a loaded machine
// without real-time scheduling now and then misses a JACK cycle or skips a
// timer period, which says nothing about the library.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace TslTest {

// Runs `run` until it finds no fault, at most `attempts` times. `run` returns
// "" or what went wrong, and sets `spoilt` when that was the machine's doing;
// any other fault fails at once, and so does a machine that spoils every run.
inline void RepeatSpoiltRuns(int attempts, const std::function<std::string(int attempt, bool& spoilt)>& run)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool spoilt = false;
        const std::string fault = run(attempt, spoilt);
        if (fault.empty()) {
            return;
        }
        if (!spoilt) {
            FAIL() << fault;
        }
        std::printf("run spoilt by the machine (%s): running again\n", fault.c_str());
    }
    FAIL() << "every run was spoilt by the machine";
}

}  // namespace TslTest
