#pragma once

#include <jack/jack.h>

#include <memory>

namespace Tessaloop::Core::Platform {

// While one of these lives, libjack's error and info messages are dropped
// instead of printed: a host must not see JACK chatter because no server
// runs. libjack keeps one pair of handlers for the whole process: the guard
// that replaced them puts them back when it ends (a guard that overlaps it on
// another thread changes nothing).
class JackMessagesSilenced {
public:
    JackMessagesSilenced();
    ~JackMessagesSilenced();
    JackMessagesSilenced(const JackMessagesSilenced&) = delete;
    JackMessagesSilenced& operator=(const JackMessagesSilenced&) = delete;

private:
    void (*savedError_)(const char*);
    void (*savedInfo_)(const char*);
};

struct JackClientCloser {
    void operator()(jack_client_t* client) const;  // quietly
};
using JackClientHandle = std::unique_ptr<jack_client_t, JackClientCloser>;

// For the start and the very end of a process callback. libjack stops a
// client's thread with an asynchronous pthread_cancel when the client is
// deactivated; a cancel landing in C++ code with cleanups or in a noexcept
// function ends the process in std::terminate. Between the two calls a
// cancel waits; it takes effect inside the second, where nothing of ours is
// left to unwind. Not RAII on purpose: a destructor is noexcept.
[[nodiscard]] int HoldJackThreadCancel();
void ReleaseJackThreadCancel(int held);

// A client of the JACK server that already runs (the default one, or the one
// JACK_DEFAULT_SERVER names). Never starts a server; null, quietly, when none
// answers. JACK makes the name unique by appending a number when needed.
JackClientHandle OpenJackClient(const char* name);

}  // namespace Tessaloop::Core::Platform
