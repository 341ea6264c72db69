#pragma once

#include "Patches.h"
#include "base/MidiNumbers.h"

#include <fluidsynth.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Tessaloop::Core::Synth {

// Where an instrument lies in the synthesizer: a loaded SoundFont (or DLS
// collection) and FluidSynth's bank and program in it.
struct PresetAddress {
    int soundFontId = -1;
    int bank = 0;
    int program = 0;
};

// The engine's choice of instruments while a synthesizer port uses it.
//
// FluidSynth on its own answers a program change with the first SoundFont of
// its stack (the one loaded last) that has the bank and program, and quietly
// substitutes bank 0 when none has. A port instead plays the instruments it
// was given: each downloaded instrument answers to a patch (drum flag, bank
// MSB and LSB, program), and a program change selects the instrument the
// channel's patch was downloaded as. A patch nobody downloaded plays the
// engine's own SoundFont, by its bank rules, so a collection added on top
// never replaces the default instruments.
//
// The routing follows every channel's bank select (controllers 0 and 32),
// its program and whether it is a drum part (channel 9 at first; the GS
// "use for rhythm part" message changes it), always, so that it knows the
// channels' patches whenever a port turns it on. It changes which preset a
// program change selects only while turned on: without a port, the engine
// leaves every choice to FluidSynth as before.
//
// Threads: the table of downloaded instruments is changed from any thread
// under a mutex that the audio thread takes only to look one patch up; the
// channel state belongs to the audio thread. Nothing here allocates on the
// audio thread.
class InstrumentRouting {
public:
    InstrumentRouting();

    // Any thread. The routing is on while at least one port holds it on.
    void TurnOn() { users_.fetch_add(1, std::memory_order_acq_rel); }
    void TurnOff() { users_.fetch_sub(1, std::memory_order_acq_rel); }
    bool On() const { return users_.load(std::memory_order_acquire) > 0; }

    // Any thread. Makes `preset` the instrument of `patch` (the latest added
    // for a patch wins) until RemoveRoute with the key returned (never 0).
    uint64_t AddRoute(uint32_t patch, const PresetAddress& preset);
    void RemoveRoute(uint64_t key);
    // Any thread: a SoundFont was unloaded, and channels that played it hold
    // no preset now; the next block gives them their instruments again.
    void ReselectOrphans() { orphans_.store(true, std::memory_order_release); }

    // The engine's own SoundFont, set once before rendering starts.
    void SetDefaultSoundFont(int soundFontId, BankNumbering numbering);

    // The audio thread, at the frame each message applies.
    void BeforeBlock(fluid_synth_t* synth);
    void ControlChange(int channel, int controller, int value);
    // True when the routing selected the channel's preset; false when it is
    // off and FluidSynth is to take the program change itself.
    bool ProgramChange(fluid_synth_t* synth, int channel, int program);
    // After FluidSynth accepted a system-exclusive message (payload after F0,
    // with its F7): notes a reset or a rhythm part change and, when on,
    // selects the channels' instruments again.
    void ExclusiveApplied(fluid_synth_t* synth, const uint8_t* payload, int32_t length);
    // After a system reset (every channel's program and bank back to 0).
    void Reset(fluid_synth_t* synth);

private:
    struct Channel {
        uint8_t bankMsb = 0;
        uint8_t bankLsb = 0;
        uint8_t program = 0;
        bool drums = false;
    };
    struct Route {
        uint64_t key;
        uint32_t patch;
        PresetAddress preset;
    };

    void ResetChannels();
    void Select(fluid_synth_t* synth, int channel);
    bool SelectDefault(fluid_synth_t* synth, int channel, uint32_t patch);

    std::atomic<int> users_{0};
    std::atomic<bool> orphans_{false};

    std::mutex routesMutex_;
    std::vector<Route> routes_;
    uint64_t nextKey_ = 1;

    // The audio thread only (and the engine's creation).
    int defaultSoundFontId_ = -1;
    BankNumbering defaultNumbering_ = BankNumbering::SoundFont;
    std::array<Channel, Midi::ChannelCount> channels_{};
};

}  // namespace Tessaloop::Core::Synth
