#pragma once

// Engines on a small SoundFont and helpers that look at rendered audio.

#include "synth/SynthEngine.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace TslTest {

using Tessaloop::Core::Synth::SynthEngine;
using Tessaloop::Core::Synth::SynthEngineOptions;

// Debian's timgm6mb-soundfont: small enough to load in a few milliseconds.
inline const std::string TimGm6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// FluidSynth renders in blocks of this many frames and starts voices at
// their boundaries.
inline constexpr int64_t FluidBlock = 64;

inline std::unique_ptr<SynthEngine> MakeEngine(const std::string& soundFont = TimGm6mb)
{
    std::string error;
    SynthEngineOptions options;
    options.soundFontPath = soundFont;
    auto engine = SynthEngine::Create(options, error);
    EXPECT_TRUE(engine) << error << " (the tests need Debian's timgm6mb-soundfont)";
    return engine;
}

// Renders `frames` frames, interleaved stereo, in blocks of `block` frames.
inline std::vector<float> RenderFrames(SynthEngine& engine, int64_t frames, int64_t block = 4096)
{
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (int64_t done = 0; done < frames;) {
        const int64_t count = std::min(block, frames - done);
        engine.Render(samples.data() + done * 2, static_cast<int32_t>(count));
        done += count;
    }
    return samples;
}

// FluidSynth's output without notes is not exactly zero (its reverb keeps a
// tiny offset, around 1e-8); anything below half a 16-bit step is silence.
inline constexpr float SilenceLevel = 1.5e-5F;

// The first frame (from `from` on) in which either channel is above silence;
// -1 when none is.
inline int64_t FirstSoundingFrame(const std::vector<float>& interleaved, int64_t from = 0)
{
    for (size_t i = static_cast<size_t>(from) * 2; i < interleaved.size(); ++i) {
        if (std::fabs(interleaved[i]) > SilenceLevel) {
            return static_cast<int64_t>(i / 2);
        }
    }
    return -1;
}

// A Roland DT1 message: F0 41 dev 42 12 address data checksum F7.
inline std::vector<uint8_t> GsDt1(uint8_t device, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t data,
                                  bool goodChecksum = true)
{
    const int sum = a1 + a2 + a3 + data;
    const auto checksum = static_cast<uint8_t>((0x80 - (sum & 0x7F)) & 0x7F);
    return {0xF0, 0x41, device, 0x42, 0x12,
            a1,   a2,   a3,     data, static_cast<uint8_t>(goodChecksum ? checksum : checksum ^ 1),
            0xF7};
}

// GS "use for rhythm part" of a part: 40 1x 15 vv, x = 1..9 for parts 1..9
// (channels 0..8), 0 for part 10 (channel 9), A..F for parts 11..16.
inline std::vector<uint8_t> RhythmPart(int partNibble, uint8_t mode)
{
    return GsDt1(0x10, 0x40, static_cast<uint8_t>(0x10 | partNibble), 0x15, mode);
}

inline const std::vector<uint8_t> GsReset = GsDt1(0x10, 0x40, 0x00, 0x7F, 0x00);

inline int64_t RoundUpToFluidBlock(int64_t frame)
{
    return (frame + FluidBlock - 1) / FluidBlock * FluidBlock;
}

inline std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct WavContents {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

// Reads a WAV file back through libsndfile, as floats.
inline WavContents ReadWav(const std::string& path)
{
    WavContents contents;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &contents.info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) {
        return contents;
    }
    contents.samples.resize(static_cast<size_t>(contents.info.frames * contents.info.channels));
    sf_readf_float(file, contents.samples.data(), contents.info.frames);
    sf_close(file);
    return contents;
}

}  // namespace TslTest
