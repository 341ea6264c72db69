#pragma once

namespace TessaloopPlay {

// Single keys from the terminal without Enter, while this object lives; the
// terminal's settings come back when it goes. Does nothing when standard
// input is not a terminal.
class KeyboardInput {
public:
    KeyboardInput();
    ~KeyboardInput();
    KeyboardInput(const KeyboardInput&) = delete;
    KeyboardInput& operator=(const KeyboardInput&) = delete;

    // The key pressed, or 0 when none is waiting.
    int Poll();
    bool Active() const { return active_; }

private:
    bool active_ = false;
    struct Saved;
    Saved* saved_ = nullptr;  // owned
};

// True once Ctrl-C (SIGINT) or SIGTERM arrived.
void InstallStopSignals();
bool StopRequested();

}  // namespace TessaloopPlay
