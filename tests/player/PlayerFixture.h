/*
 * Runs the MIDI-out player on a clock that moves by command and records what it sends, so that
 * tests can compare exact bytes at exact milliseconds. A test builds a document with Song, starts
 * it with Play, which also sets the origin of the time stamps, moves on with Advance and reads the
 * messages with Take. Clock, device log and origin are shared by these helpers, so each Take
 * covers what was sent since the log was last emptied.
 */
#pragma once

// A MIDI-out player on virtual time, sending to a recording device.

#include "RecordingMidiOut.h"
#include "SmfBuilder.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"
#include "platform/time/VirtualClock.h"
#include "player/WindowsMultimediaPlayer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace TslTest {

using Tessaloop::Core::PlayerStatus;
using TslTest::RecordedMessage;

class PlayerFixture : public ::testing::Test {
protected:
    // What Open sends is dropped, so the log starts with the test's own calls.
    PlayerFixture()
    {
        EXPECT_EQ(player->Open(1, nullptr), 0);
        devices.Log().Clear();
    }

    // A buffered memory document of `bytes`, owned by the fixture.
    Tessaloop::Core::SmfController* Song(const Bytes& bytes)
    {
        // Tests pass temporaries that are gone once Play returns, while the song plays on, so the
        // document must not depend on the caller's bytes.
        auto smf = std::make_unique<Tessaloop::Core::SmfController3Buffered>();
        smf->SetAnalyzer(&analyzer);
        smf->SetCompiler(&compiler);
        EXPECT_EQ(smf->LoadMemory(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        songs.push_back(std::move(smf));
        return songs.back().get();
    }

    // Plays and takes the moment of the call as time 0 of the log.
    int32_t Play(Tessaloop::Core::SmfController* smf, int32_t options, int32_t startTick = 0, int32_t fadeInMs = 0,
                 int32_t transpose = 0)
    {
        // Taken before the call, because Play itself lets virtual time pass: its start-up messages
        // are stamped 51 and the first period 56.
        origin = clock.NowNanoseconds();
        return player->Play(smf, options, startTick, fadeInMs, transpose);
    }

    void Advance(int64_t ms) { clock.AdvanceMilliseconds(ms); }
    double NowMs() { return static_cast<double>(clock.NowNanoseconds() - origin) / 1e6; }

    PlayerStatus Status()
    {
        PlayerStatus status;
        player->GetStatus(&status);
        return status;
    }

    // "56 90 3C 64": milliseconds since the origin, then the bytes in hex.
    static std::string Describe(const RecordedMessage& message, int64_t origin)
    {
        char text[64];
        // Whole milliseconds print without a fraction, 56 as "56"; others get six decimals, 56.5
        // as "56.500000".
        const double ms = static_cast<double>(message.timeNs - origin) / 1e6;
        std::string line = ms == static_cast<double>(static_cast<int64_t>(ms))
                               ? std::to_string(static_cast<int64_t>(ms))
                               : std::to_string(ms);
        for (const uint8_t byte : message.bytes) {
            std::snprintf(text, sizeof text, " %02X", byte);
            line += text;
        }
        return line;
    }

    // The messages sent so far (optionally only those `keep` selects), and
    // the log emptied.
    std::vector<std::string> Take(bool (*keep)(const RecordedMessage&) = nullptr)
    {
        std::vector<std::string> lines;
        for (const RecordedMessage& message : devices.Log().Messages()) {
            if (keep == nullptr || keep(message)) {
                lines.push_back(Describe(message, origin));
            }
        }
        // Messages that `keep` turned down are dropped too, so after Take(IsNote) the volumes of
        // that stretch are gone.
        devices.Log().Clear();
        return lines;
    }

    // The mask leaves out the bit in which note off (80) and note on (90) differ, so both match on
    // any channel.
    static bool IsNote(const RecordedMessage& m) { return (m.Status() & 0xE0) == 0x80; }
    static bool IsVolume(const RecordedMessage& m) { return (m.Status() & 0xF0) == 0xB0 && m.bytes[1] == 7; }
    static bool IsBend(const RecordedMessage& m) { return (m.Status() & 0xF0) == 0xE0; }
    static bool IsExclusive(const RecordedMessage& m) { return m.Status() == 0xF0; }
    static bool IsNotBendRange(const RecordedMessage& m)
    {
        return !((m.Status() & 0xF0) == 0xB0 && (m.bytes[1] == 100 || m.bytes[1] == 101 || m.bytes[1] == 6));
    }

    // Declaration order matters: the player is built from the clock and the devices and the songs
    // point to the analyzer and compiler, so these come first and are destroyed last.
    Tessaloop::Core::Platform::VirtualClock clock;
    TslTest::RecordingMidiOut devices{clock, 2};
    Tessaloop::Core::Analyzer::Analyzer analyzer;
    Tessaloop::Core::Compiler::Compiler compiler;
    std::vector<std::unique_ptr<Tessaloop::Core::SmfController>> songs;
    std::unique_ptr<Tessaloop::Core::WindowsMultimedia::Player> player =
        std::make_unique<Tessaloop::Core::WindowsMultimedia::Player>(clock, devices);
    int64_t origin = 0;
};

}  // namespace TslTest
