#pragma once

// Helpers for the MIDI output tests: a fake clock, child processes, waiting
// with an upper bound, and environment variables that are put back.

#include "platform/time/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace TslTest {

// Time that moves only when the test sets it; no timers.
class FakeClock final : public Tessaloop::Core::Platform::Clock {
public:
    int64_t NowNanoseconds() override { return now_; }
    void SleepMilliseconds(int32_t milliseconds) override { now_ += int64_t{milliseconds} * 1'000'000; }
    std::unique_ptr<Tessaloop::Core::Platform::PeriodicTimer>
    StartPeriodicTimer(int32_t, Tessaloop::Core::Platform::TimerCallback) override
    {
        return nullptr;
    }
    std::unique_ptr<Tessaloop::Core::Platform::CyclingThread>
    StartCyclingThread(int32_t, Tessaloop::Core::Platform::ThreadCycle) override
    {
        return nullptr;
    }
    void Set(int64_t nanoseconds) { now_ = nanoseconds; }

private:
    int64_t now_ = 0;
};

// Polls `done` until it holds or `limit` passes; true when it held. The limit
// only bounds a failing test: it is far above what a passing one needs.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A program run by a test, with stdout and stderr going to `logPath`. Killed
// and reaped if the test leaves it running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::string& logPath)
    {
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // True while the program runs (it has not been reaped).
    bool Running()
    {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            pid_ = -1;
            exitCode_ = Decode(status);
            return false;
        }
        return true;
    }

    // Sends SIGTERM and waits; the exit code, or 128 + the signal that ended
    // it.
    int Terminate() { return EndWith(SIGTERM); }
    // The same with SIGKILL: the program gets no chance to say goodbye.
    int Kill() { return EndWith(SIGKILL); }

private:
    int EndWith(int signal)
    {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            Wait();
        }
        return exitCode_;
    }

    static int Decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

    void Wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exitCode_ = Decode(status);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int exitCode_ = -1;
};

}  // namespace TslTest
