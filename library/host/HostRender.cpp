#include "HostRender.h"

namespace Tessaloop::Host {

tsl_result RenderToWav(const HostSong& /*song*/, const char* /*path*/, const tsl_render_options& /*options*/,
                       tsl_render_result& /*result*/)
{
    return TSL_RESULT_NOT_SUPPORTED;
}

tsl_result RenderToBuffer(const HostSong& /*song*/, float* /*samples*/, int64_t /*capacityFrames*/,
                          const tsl_render_options& /*options*/, tsl_render_result& /*result*/)
{
    return TSL_RESULT_NOT_SUPPORTED;
}

}  // namespace Tessaloop::Host
