#pragma once

// Instrument patches, and the bank numbers FluidSynth gives them.

#include <cstdint>
#include <optional>
#include <string>

namespace Tessaloop::Core::Synth {

// A patch: program in bits 0-7, bank select LSB (controller 32) in bits
// 8-15, bank select MSB (controller 0) in bits 16-23, bit 31 for a drum kit.
inline constexpr uint32_t PatchDrumFlag = 0x8000'0000u;

constexpr uint32_t MakePatch(bool drums, int bankMsb, int bankLsb, int program)
{
    return (drums ? PatchDrumFlag : 0u) | (static_cast<uint32_t>(bankMsb & 0xFF) << 16) |
           (static_cast<uint32_t>(bankLsb & 0xFF) << 8) | static_cast<uint32_t>(program & 0xFF);
}
constexpr int PatchProgram(uint32_t patch)
{
    return static_cast<int>(patch & 0xFF);
}
constexpr int PatchBankLsb(uint32_t patch)
{
    return static_cast<int>((patch >> 8) & 0xFF);
}
constexpr int PatchBankMsb(uint32_t patch)
{
    return static_cast<int>((patch >> 16) & 0xFF);
}
constexpr bool PatchIsDrums(uint32_t patch)
{
    return (patch & PatchDrumFlag) != 0;
}
// The same program and kind with both bank bytes cleared.
constexpr uint32_t PatchOfBankZero(uint32_t patch)
{
    return patch & (PatchDrumFlag | 0xFFu);
}

// How FluidSynth numbers the banks of a loaded file.
enum class BankNumbering {
    // SF2 and SF3: a melodic bank is one number, which FluidSynth's "gs"
    // bank mode takes from the bank select MSB; drum kits are bank 128.
    SoundFont,
    // DLS, as FluidSynth's DLS loader (libinstpatch) numbers it:
    // (MSB & 63) x 256 + LSB, plus 128 for a drum instrument.
    Dls,
};

inline constexpr int SoundFontDrumBank = 128;

// FluidSynth's bank that holds `patch` itself in a file of that numbering,
// when such a file can hold it: a SoundFont's banks are bank select MSBs
// with the LSB 0, its drum kits those of bank 0 (MSB and LSB 0). A DLS
// collection holds every patch, by both bank bytes.
constexpr std::optional<int> ExactFluidBank(uint32_t patch, BankNumbering numbering)
{
    if (numbering == BankNumbering::SoundFont) {
        if (PatchBankLsb(patch) != 0 || (PatchIsDrums(patch) && PatchBankMsb(patch) != 0)) {
            return std::nullopt;
        }
        return PatchIsDrums(patch) ? SoundFontDrumBank : PatchBankMsb(patch);
    }
    return (PatchBankMsb(patch) & 63) * 256 + PatchBankLsb(patch) + (PatchIsDrums(patch) ? SoundFontDrumBank : 0);
}

// FluidSynth's bank closest to `patch` in a file of that numbering: its
// exact bank, else, in a SoundFont, the bank select MSB's bank, the LSB
// ignored as a GS synthesizer ignores it, and for drums bank 128.
constexpr int FluidBank(uint32_t patch, BankNumbering numbering)
{
    if (numbering == BankNumbering::SoundFont) {
        return PatchIsDrums(patch) ? SoundFontDrumBank : PatchBankMsb(patch);
    }
    return *ExactFluidBank(patch, numbering);
}

// Whether the file is a RIFF file of form "DLS " (false when it cannot be
// read).
bool IsDlsFile(const std::string& path);

// Whether a DLS file is sound where libinstpatch, FluidSynth's DLS reader,
// is not (true when nothing shows otherwise: a file without waves or
// links):
// - every entry of the pool table gives the place of a wave in the wave
//   pool ("wvpl", or "dwpl" as some DLS1 files have it), and every wave link
//   names an entry, a region without a link the first: it follows one that
//   does not to a wave that is not there and crashes, even when no region
//   links it;
// - every wave of the pool holds its format and at least one frame of
//   samples: after one without, or with empty samples, it takes an
//   instrument for a region and writes over the heap; samples shorter than
//   a frame come to none, which fails its assertions;
// - every pool table, articulation and sample-info chunk holds as many
//   entries as it counts: it checks that in 32-bit arithmetic, and a count
//   that wraps makes it write past its pool table or read a billion entries;
//   a pool table's or articulation's header is the standard 8 bytes: after a
//   longer one it takes the count from the wrong place;
// - every chunk ends within the list or file that holds it, and its id (a
//   list's kind too) is four printable characters: it adds sizes in 32 bits,
//   and a chunk of 4 GiB less 8 bytes brings it back to the same chunk, to
//   read it for ever; the bytes of nothing are no chunk;
// - no chunk is GigaSampler's: on one it starts again as a GigaSampler
//   reader and crashes.
// Such a file must not reach it. The file is read once, forward, and only
// as far as its chunks' headers lead: a second or so for 100 MB of the
// smallest chunks at worst.
bool DlsStructureIsSound(const std::string& path);

// The numbering of the file at `path`: Dls for a DLS file, else SoundFont.
BankNumbering NumberingOfFile(const std::string& path);

}  // namespace Tessaloop::Core::Synth
