/*
 * Reads single keys without waiting and turns stop signals into a flag that the program polls. The
 * constructor saves the terminal settings before changing them, and the destructor puts them back.
 */
#include "Terminal.h"

#include <atomic>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace TessaloopPlay {

struct KeyboardInput::Saved {
    termios settings{};
};

KeyboardInput::KeyboardInput()
{
    if (::isatty(STDIN_FILENO) == 0) {
        return;
    }
    saved_ = new Saved;
    if (::tcgetattr(STDIN_FILENO, &saved_->settings) != 0) {
        // With no settings read there is nothing to restore; the null pointer makes the destructor
        // leave the terminal alone.
        delete saved_;
        saved_ = nullptr;
        return;
    }
    termios raw = saved_->settings;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both at 0, read returns at once even when no byte is waiting.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

KeyboardInput::~KeyboardInput()
{
    if (saved_ != nullptr) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
        delete saved_;
    }
}

int KeyboardInput::Poll()
{
    if (!active_) {
        return 0;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) {
        return 0;
    }
    unsigned char key = 0;
    // End of input and a failed read also give 0, the same as no key.
    return ::read(STDIN_FILENO, &key, 1) == 1 ? key : 0;
}

namespace {

std::atomic<bool>& StopFlag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

extern "C" void OnStopSignal(int)
{
    StopFlag().store(true);
}

}  // namespace

void InstallStopSignals()
{
    StopFlag();  // made before any signal can arrive
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested()
{
    return StopFlag().load();
}

}  // namespace TessaloopPlay
