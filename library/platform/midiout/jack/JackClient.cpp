/*
 * Opens and closes JACK clients with libjack's handlers swapped for a no-op by a scoped guard, and
 * lets a process callback hold off thread cancellation.
 */
#include "JackClient.h"

#include <pthread.h>

namespace Tessaloop::Core::Platform {
namespace {

void DiscardJackMessage(const char*) {}

}  // namespace

JackMessagesSilenced::JackMessagesSilenced() : savedError_(jack_error_callback), savedInfo_(jack_info_callback)
{
    // A guard that finds the handlers already silenced (an overlapping guard
    // on another thread) leaves them to that guard.
    if (savedError_ != &DiscardJackMessage) {
        jack_set_error_function(&DiscardJackMessage);
    }
    if (savedInfo_ != &DiscardJackMessage) {
        jack_set_info_function(&DiscardJackMessage);
    }
}

JackMessagesSilenced::~JackMessagesSilenced()
{
    // Puts back only a handler that this guard replaced and that still discards, so one installed
    // meanwhile by other code stays.
    if (savedError_ != &DiscardJackMessage && jack_error_callback == &DiscardJackMessage) {
        jack_set_error_function(savedError_);
    }
    if (savedInfo_ != &DiscardJackMessage && jack_info_callback == &DiscardJackMessage) {
        jack_set_info_function(savedInfo_);
    }
}

void JackClientCloser::operator()(jack_client_t* client) const
{
    const JackMessagesSilenced quiet;
    jack_client_close(client);
}

int HoldJackThreadCancel()
{
    int previous = PTHREAD_CANCEL_ENABLE;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    // The caller passes this to the release, so a thread that had cancellation disabled before
    // keeps it disabled.
    return previous;
}

void ReleaseJackThreadCancel(int held)
{
    ::pthread_setcancelstate(held, nullptr);
}

JackClientHandle OpenJackClient(const char* name)
{
    const JackMessagesSilenced quiet;
    jack_status_t status{};
    // A failed open gives an empty handle, for which unique_ptr never runs the closer.
    return JackClientHandle(jack_client_open(name, JackNoStartServer, &status));
}

}  // namespace Tessaloop::Core::Platform
