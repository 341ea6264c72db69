#pragma once

// Builds DLS Level 1 instrument collections for tests: any number of
// melodic instruments, each one region over the whole keyboard linked to the
// one short wave of the wave pool, and each with a name. Collections of
// thousands of instruments take FluidSynth's DLS reader seconds, from a file
// of a few megabytes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace TslTest {

class DlsBuilder {
public:
    using Bytes = std::vector<uint8_t>;

    // Patch numbers as collections give them: program in bits 0-7, bank
    // select LSB in bits 8-14, MSB in bits 16-22.
    struct Instrument {
        int bankMsb = 0;
        int bankLsb = 0;
        int program = 0;
        std::string name;
    };

    // `count` instruments with patches no General MIDI SoundFont has: bank
    // MSB 1 to 63, every LSB and program.
    static std::vector<Instrument> Many(int count)
    {
        std::vector<Instrument> instruments;
        for (int i = 0; i < count; ++i) {
            const int program = i % 128;
            const int lsb = (i / 128) % 128;
            const int msb = 1 + (i / (128 * 128)) % 63;
            instruments.push_back({msb, lsb, program, "Test instrument " + std::to_string(i)});
        }
        return instruments;
    }

    static Bytes Build(const std::vector<Instrument>& instruments, int waveFrames = 256)
    {
        Bytes instrumentLists;
        for (const Instrument& instrument : instruments) {
            Append(instrumentLists, InstrumentList(instrument));
        }
        Bytes body;
        Append(body, Chunk("colh", Le32(static_cast<uint32_t>(instruments.size()))));
        Append(body, List("lins", instrumentLists));
        // One cue: the first wave, at the start of the pool's contents.
        Bytes cues = Le32(8);
        Append(cues, Le32(1));
        Append(cues, Le32(0));
        Append(body, Chunk("ptbl", cues));
        Append(body, List("wvpl", Wave(waveFrames)));
        return List("RIFF", "DLS ", body);
    }

    static void Write(const std::filesystem::path& path, const Bytes& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    static void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

    static Bytes Le16(uint32_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}; }
    static Bytes Le32(uint32_t value)
    {
        return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                static_cast<uint8_t>(value >> 24)};
    }
    static Bytes Tag(const char* tag) { return Bytes(tag, tag + 4); }

    // A chunk, padded to an even size as RIFF wants.
    static Bytes Chunk(const char* tag, const Bytes& data)
    {
        Bytes chunk = Tag(tag);
        Append(chunk, Le32(static_cast<uint32_t>(data.size())));
        Append(chunk, data);
        if (data.size() % 2 != 0) {
            chunk.push_back(0);
        }
        return chunk;
    }
    static Bytes List(const char* form, const Bytes& contents) { return List("LIST", form, contents); }
    static Bytes List(const char* tag, const char* form, const Bytes& contents)
    {
        Bytes data = Tag(form);
        Append(data, contents);
        return Chunk(tag, data);
    }

    static Bytes InstrumentList(const Instrument& instrument)
    {
        Bytes header = Le32(1);  // regions
        Append(header, Le32(static_cast<uint32_t>((instrument.bankMsb & 0x7F) << 8 | (instrument.bankLsb & 0x7F))));
        Append(header, Le32(static_cast<uint32_t>(instrument.program & 0x7F)));

        Bytes range = Le16(0);  // keys 0 to 127, velocities 0 to 127, no options, no key group
        for (const uint32_t value : {127u, 0u, 127u, 0u, 0u}) {
            Append(range, Le16(value));
        }
        Bytes sample = Le32(20);  // the header's size: unity note 60, no tuning, no gain, no options, no loops
        Append(sample, Le16(60));
        Append(sample, Le16(0));
        for (int field = 0; field < 3; ++field) {
            Append(sample, Le32(0));
        }
        Bytes link = Le16(0);  // no options, no phase group, the left channel, pool table entry 0
        Append(link, Le16(0));
        Append(link, Le32(1));
        Append(link, Le32(0));
        Bytes region = Chunk("rgnh", range);
        Append(region, Chunk("wsmp", sample));
        Append(region, Chunk("wlnk", link));

        Bytes name(instrument.name.begin(), instrument.name.end());
        name.push_back(0);

        Bytes contents = Chunk("insh", header);
        Append(contents, List("lrgn", List("rgn ", region)));
        Append(contents, List("INFO", Chunk("INAM", name)));
        return List("ins ", contents);
    }

    // 16-bit mono at 22050 Hz: one period of a triangle every 64 frames.
    static Bytes Wave(int frames)
    {
        Bytes format = Le16(1);
        Append(format, Le16(1));
        Append(format, Le32(22050));
        Append(format, Le32(44100));
        Append(format, Le16(2));
        Append(format, Le16(16));
        Bytes samples;
        for (int i = 0; i < frames; ++i) {
            const int phase = i % 64;
            const int value = (phase < 32 ? phase : 64 - phase) * 1000 - 16000;
            Append(samples, Le16(static_cast<uint16_t>(static_cast<int16_t>(value))));
        }
        Bytes wave = Chunk("fmt ", format);
        Append(wave, Chunk("data", samples));
        return List("wave", wave);
    }
};

}  // namespace TslTest
