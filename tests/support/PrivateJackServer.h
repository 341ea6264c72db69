#pragma once

// A JACK server of a test's own (the dummy backend, no real-time), under a
// name of its own that JACK_DEFAULT_SERVER points every client of the
// process at, so that a test may kill it without touching the shared one.

#include "JackServerClock.h"
#include "MidiOutTestSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace TslTest {

// The turn of one test's JACK servers among the tests running side by side:
// the lock with-jack.sh takes (see there why servers must not overlap), held
// from before the server starts until it is gone. A program that with-jack.sh
// runs already has the turn.
class JackServersTurn {
public:
    JackServersTurn()
    {
        if (std::getenv("WITH_JACK_HOLDS_LOCK") != nullptr) {
            return;
        }
        // The same file as with-jack.sh's ${TMPDIR:-/tmp}/tessaloop-jack-servers.lock.
        const char* temp = std::getenv("TMPDIR");
        const std::string path =
            std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/tessaloop-jack-servers.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~JackServersTurn()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    JackServersTurn(const JackServersTurn&) = delete;
    JackServersTurn& operator=(const JackServersTurn&) = delete;

private:
    int fd_ = -1;
};

// Removes the semaphores a JACK server leaves in /dev/shm for clients that
// were still connected when it stopped.
class ServerLeftovers {
public:
    explicit ServerLeftovers(std::string serverName) : marker_("_" + std::move(serverName) + "_") {}
    ~ServerLeftovers()
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("jack_sem.", 0) == 0 && name.find(marker_) != std::string::npos) {
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }
    ServerLeftovers(const ServerLeftovers&) = delete;
    ServerLeftovers& operator=(const ServerLeftovers&) = delete;

private:
    std::string marker_;
};

// JACK keeps a registry of eight servers in shared memory. A server that is
// killed keeps its entry until a server of the same name starts again, so a
// server that was killed is started once more at the end and stopped the
// polite way: otherwise eight such tests would leave no room for a server.
class PrivateJackServer {
public:
    // Starts `jackd -n <name>` with its log at `logPath`; Answers() tells
    // whether it came up. Tests running at the same time need names of their
    // own.
    PrivateJackServer(std::string name, std::string logPath)
        : name_(std::move(name)), logPath_(std::move(logPath)), leftovers_(name_),
          environment_("JACK_DEFAULT_SERVER", name_)
    {
        answers_ = Start();
    }
    ~PrivateJackServer()
    {
        if (killed_ && !Start()) {
            return;
        }
        // Stopped the polite way, so that it gives up its entry (a ChildProcess
        // going out of scope would kill it).
        if (jackd_) {
            jackd_->Terminate();
        }
    }
    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;

    bool Answers() const { return answers_; }

    // Stops the server with SIGTERM, as its user would.
    void Terminate() { jackd_->Terminate(); }
    // Kills it with SIGKILL, as a crash would.
    void Kill()
    {
        jackd_->Kill();
        killed_ = true;
    }

private:
    // Servers of other users or programs may take all eight entries of the
    // registry; wait for one to come free.
    bool Start()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const std::uintmax_t logged = LogSize();
            jackd_ = std::make_unique<ChildProcess>(std::vector<std::string>{"jackd", "-n", name_, "--no-realtime",
                                                                             "-d", "dummy", "-r", "48000", "-p", "256"},
                                                    logPath_);
            if (jackd_->Started() && WaitUntil([&] { return !jackd_->Running() || JackServerAnswers(); }) &&
                jackd_->Running()) {
                return true;
            }
            if (!LoggedSince(logged, "Too many servers already active") || std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    std::uintmax_t LogSize() const
    {
        std::error_code missing;
        const std::uintmax_t size = std::filesystem::file_size(logPath_, missing);
        return missing ? 0 : size;
    }

    bool LoggedSince(std::uintmax_t offset, const std::string& text) const
    {
        std::ifstream in(logPath_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return logged.find(text) != std::string::npos;
    }

    JackServersTurn turn_;  // first: taken before the server starts, given up after it is gone
    std::string name_;
    std::string logPath_;
    ServerLeftovers leftovers_;  // cleans up after the server is gone
    ScopedEnvironment environment_;
    std::unique_ptr<ChildProcess> jackd_;
    bool answers_ = false;
    bool killed_ = false;
};

}  // namespace TslTest
