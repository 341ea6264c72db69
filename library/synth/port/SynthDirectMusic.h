#pragma once

#include "PortRegistry.h"
#include "platform/directmusic/DirectMusic.h"
#include "synth/EngineOutputs.h"

#include <memory>

namespace Tessaloop::Core::Synth {

// Makes the one port of the synthesizer (an engine output opened with the
// port's parameters: its sample rate live, its voices, reverb and chorus as
// its effect flags say) and its music buffers.
class SynthDirectMusic final : public Platform::DirectMusic::DirectMusic {
public:
    SynthDirectMusic(std::shared_ptr<EngineOutputs> outputs, std::shared_ptr<PortRegistry> ports)
        : outputs_(std::move(outputs)), ports_(std::move(ports))
    {
    }

    // Sound goes to the engine's own output; there is no window to attach to.
    bool SetDirectSound(void*) override { return true; }
    bool GetDefaultPort(Platform::DirectMusic::PortId& port) override;
    // Null for another port, or when no engine or no audio output opens.
    std::unique_ptr<Platform::DirectMusic::Port> CreatePort(const Platform::DirectMusic::PortId& port,
                                                            const Platform::DirectMusic::PortParams& params) override;
    std::unique_ptr<Platform::DirectMusic::MusicBuffer>
    CreateMusicBuffer(const Platform::DirectMusic::BufferDesc& desc) override;

    // What an engine output is asked for to serve as a port of `params`.
    static EngineSettings SettingsOf(const Platform::DirectMusic::PortParams& params);

private:
    std::shared_ptr<EngineOutputs> outputs_;
    std::shared_ptr<PortRegistry> ports_;
};

}  // namespace Tessaloop::Core::Synth
