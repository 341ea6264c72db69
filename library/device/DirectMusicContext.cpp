#include "DirectMusicContext.h"

#include <utility>

namespace Tessaloop::Core {
namespace {

// The process's one context and the services the next one is made over.
// Plain pointers, so that nothing here has a destructor racing the library's
// unload (the controller's teardown destroys the context).
DirectMusicContext* processContext = nullptr;
std::shared_ptr<DM::System>* processSystem = nullptr;

}  // namespace

void DirectMusicContext::UseSystem(std::shared_ptr<DM::System> system)
{
    if (!system) {
        delete processSystem;
        processSystem = nullptr;
        return;
    }
    if (processSystem == nullptr) {
        processSystem = new std::shared_ptr<DM::System>(std::move(system));
    } else {
        *processSystem = std::move(system);
    }
}

void DirectMusicContext::ForgetSystem(const DM::System* system)
{
    if (processSystem != nullptr && processSystem->get() == system) {
        UseSystem(nullptr);
    }
}

DirectMusicContext* DirectMusicContext::Instance()
{
    if (processContext == nullptr && processSystem != nullptr) {
        processContext = new DirectMusicContext(*processSystem);
    }
    return processContext;
}

void DirectMusicContext::DestroyInstance()
{
    // Empty the pointer first, so that nothing reached from the teardown can
    // see a half-destroyed context.
    DirectMusicContext* context = processContext;
    processContext = nullptr;
    delete context;
}

DirectMusicContext::DirectMusicContext(std::shared_ptr<DM::System> system)
    : system_(std::move(system)), performance_(*system_), port_(*system_)
{
}

DirectMusicContext::~DirectMusicContext()
{
    performance_.TearDown();
    port_.TearDown();
}

DirectMusicContextSource ProcessDirectMusicContext()
{
    return &DirectMusicContext::Instance;
}

}  // namespace Tessaloop::Core
