/*
 * Drops or forwards GLib log messages by comparing the thread that logs with the one that
 * constructed the filter.
 */
#include "GlibMessageFilter.h"

namespace Tessaloop::Core::Synth {
namespace {

// G_LOG_LEVEL_ERROR is left out, so errors never reach Handle, even from the filtered thread.
constexpr auto Levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                    G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);

void Handle(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer filteredThread)
{
    if (g_thread_self() != filteredThread) {
        g_log_default_handler(domain, level, message, nullptr);
    }
}

}  // namespace

GlibMessageFilter::GlibMessageFilter() : id_(g_log_set_handler(nullptr, Levels, &Handle, g_thread_self())) {}

GlibMessageFilter::~GlibMessageFilter()
{
    // GLib looks the id up within its domain, so both must match the registration.
    g_log_remove_handler(nullptr, id_);
}

}  // namespace Tessaloop::Core::Synth
