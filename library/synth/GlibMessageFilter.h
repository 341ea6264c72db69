#pragma once

#include <glib.h>

namespace Tessaloop::Core::Synth {

// While one of these lives, GLib messages of the default domain that come
// from this thread are dropped: libinstpatch reports a damaged file with GLib
// criticals, on stderr, where FluidSynth's log settings do not reach. Other
// threads' messages go on to GLib's default handler. The handler is given the
// thread itself, not this object, so a call still running on another thread
// after the removal touches nothing that is gone.
class GlibMessageFilter {
public:
    GlibMessageFilter();
    ~GlibMessageFilter();
    GlibMessageFilter(const GlibMessageFilter&) = delete;
    GlibMessageFilter& operator=(const GlibMessageFilter&) = delete;

private:
    guint id_;
};

}  // namespace Tessaloop::Core::Synth
