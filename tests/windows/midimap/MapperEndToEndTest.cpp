// A host of Tessaloop3.dll plays through device -1, the MIDI mapper, and
// reads back what arrived there. Under Wine the mapper is our recording
// driver (midimap.dll beside this program, WINEDLLOVERRIDES=midimap=n): it
// writes each message it receives, with the performance counter's time in
// 100 ns units, to the file TSL_MIDIMAP_RECORD names.
#include "SpoiltRuns.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Message = std::vector<uint8_t>;

constexpr char RecordVariable[] = "TSL_MIDIMAP_RECORD";
constexpr int64_t StampsPerMillisecond = 10'000;  // 100 ns units

const Message GmSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
// A GS reverb macro: kept by the library (neither a reset nor a rhythm part)
// and longer than any short message.
const Message ReverbMacro = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7};

struct Received {
    int64_t stamp;  // 100 ns units of the performance counter
    Message bytes;
};

std::string Hex(const Message& bytes)
{
    std::string text;
    char digits[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ", byte);
        text += digits;
    }
    return text;
}

std::vector<Message> BytesOf(const std::vector<Received>& received)
{
    std::vector<Message> messages;
    for (const Received& r : received) {
        messages.push_back(r.bytes);
    }
    return messages;
}

std::string Listing(const std::vector<Message>& messages)
{
    std::string text;
    for (const Message& m : messages) {
        text += Hex(m) + "\n";
    }
    return text;
}

// Where the mapper records for one test: the file the environment names,
// with the test's own suffix (so that one run's files stay side by side for
// a look afterwards), else a file in the temporary folder that goes with the
// test. The mapper reads the variable at each open.
class RecordFile {
public:
    explicit RecordFile(const std::string& suffix)
    {
        char base[MAX_PATH];
        const DWORD length = GetEnvironmentVariableA(RecordVariable, base, sizeof base);
        if (length > 0 && length < sizeof base) {
            original_ = base;
            path_ = original_ + "." + suffix;
        } else {
            char folder[MAX_PATH];
            GetTempPathA(sizeof folder, folder);
            path_ = std::string(folder) + "tsl-midimap-" + std::to_string(GetCurrentProcessId()) + "." + suffix;
            temporary_ = true;
        }
        DeleteFileA(path_.c_str());
        SetEnvironmentVariableA(RecordVariable, path_.c_str());
    }
    ~RecordFile()
    {
        SetEnvironmentVariableA(RecordVariable, original_.empty() ? nullptr : original_.c_str());
        if (temporary_) {
            DeleteFileA(path_.c_str());
        }
    }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Every line so far: "<stamp> <hex byte> <hex byte> ...".
    std::vector<Received> Read() const
    {
        std::vector<Received> received;
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Received r{};
            fields >> r.stamp;
            unsigned byte = 0;
            while (fields >> std::hex >> byte) {
                r.bytes.push_back(static_cast<uint8_t>(byte));
            }
            received.push_back(r);
        }
        return received;
    }

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string original_;
    bool temporary_ = false;
};

// Polls `done` every 5 ms until it holds or 30 s pass (a bound for a failing
// test only).
bool WaitUntil(const std::function<bool()>& done)
{
    const ULONGLONG deadline = GetTickCount64() + 30'000;
    while (!done()) {
        if (GetTickCount64() > deadline) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

int64_t NowStamp()
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return counter.QuadPart / frequency.QuadPart * 10'000'000 +
           counter.QuadPart % frequency.QuadPart * 10'000'000 / frequency.QuadPart;
}

std::string Milliseconds(int64_t stamps)
{
    const int64_t size = std::abs(stamps);
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld.%04lld ms", stamps < 0 ? "-" : "",
                  static_cast<long long>(size / StampsPerMillisecond),
                  static_cast<long long>(size % StampsPerMillisecond));
    return text;
}

// The mapper itself: what winmm hands it arrives whole and in order, short
// messages with the number of bytes their status byte calls for, and a long
// message is done at once for a sender that polls MHDR_DONE.
TEST(RecordingMapper, RecordsWhatWinmmHandsItInOrder)
{
    const RecordFile record("mapper");
    MIDIOUTCAPSA caps{};
    ASSERT_EQ(midiOutGetDevCapsA(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    ASSERT_STREQ(caps.szPname, "Tessaloop recording mapper")
        << "winmm did not load the recording mapper: is midimap.dll beside the program and "
           "WINEDLLOVERRIDES=midimap=n set?";

    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    const std::vector<Message> shorts = {
        {0x90, 0x3C, 0x64},  // note on
        {0xC1, 0x05},        // program change: one data byte
        {0xD2, 0x40},        // channel pressure: one data byte
        {0xE3, 0x00, 0x40},  // pitch bend
        {0xFE},              // active sensing: none
    };
    for (const Message& m : shorts) {
        DWORD packed = 0;
        for (size_t i = 0; i < m.size(); ++i) {
            packed |= static_cast<DWORD>(m[i]) << (8 * i);
        }
        ASSERT_EQ(midiOutShortMsg(out, packed), MMSYSERR_NOERROR) << Hex(m);
    }
    Message exclusive = ReverbMacro;
    MIDIHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(exclusive.data());
    header.dwBufferLength = static_cast<DWORD>(exclusive.size());
    ASSERT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_NE(header.dwFlags & MHDR_DONE, 0u) << "the long message is not done when midiOutLongMsg returns";
    EXPECT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(out, 0x00403CB0), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutClose(out), MMSYSERR_NOERROR);

    std::vector<Message> expected = shorts;
    expected.push_back(ReverbMacro);
    expected.push_back({0xB0, 0x3C, 0x40});
    const std::vector<Received> received = record.Read();
    EXPECT_EQ(Listing(BytesOf(received)), Listing(expected)) << record.Path();
    for (size_t i = 1; i < received.size(); ++i) {
        EXPECT_LE(received[i - 1].stamp, received[i].stamp) << "message " << i;
    }
}

void PutVariableLength(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    }
    out.push_back(groups[0]);
}

// 480 ticks a beat at the default 120 beats a minute: 480 ticks = 500 ms,
// and a 5 ms timer period is 4.8 ticks. `exclusive` (when not empty) at the
// start, then after a beat's rest NoteCount notes from key 60 up, 500 ms
// apart, each held 250 ms; the track goes on 3 s after the last note, so
// that a stop comes while the song plays. The rest keeps the notes off the
// timer's first period, which under Wine often comes several milliseconds
// late (the periods after it catch up with the timer's schedule).
constexpr uint32_t TicksPerBeat = 480;
constexpr uint8_t NoteCount = 4;
constexpr int64_t NoteSpacingMs = 500;
constexpr uint32_t LastNoteOffTick = NoteCount * TicksPerBeat + TicksPerBeat / 2;

std::vector<uint8_t> NotesSong(const Message& exclusive)
{
    std::vector<uint8_t> events;
    if (!exclusive.empty()) {
        events.push_back(0x00);
        events.push_back(0xF0);
        PutVariableLength(events, static_cast<uint32_t>(exclusive.size() - 1));
        events.insert(events.end(), exclusive.begin() + 1, exclusive.end());
    }
    for (uint8_t i = 0; i < NoteCount; ++i) {
        PutVariableLength(events, i == 0 ? TicksPerBeat : TicksPerBeat / 2);
        events.insert(events.end(), {0x90, static_cast<uint8_t>(60 + i), 100});
        PutVariableLength(events, TicksPerBeat / 2);
        events.insert(events.end(), {0x80, static_cast<uint8_t>(60 + i), 0});
    }
    PutVariableLength(events, 6 * TicksPerBeat);
    events.insert(events.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, TicksPerBeat >> 8, TicksPerBeat & 0xFF,
                                 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(events.size());
    song.insert(song.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    song.insert(song.end(), events.begin(), events.end());
    return song;
}

std::vector<Message> AllChannels(uint8_t controller, uint8_t value)
{
    std::vector<Message> messages;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        messages.push_back({static_cast<uint8_t>(0xB0 | channel), controller, value});
    }
    return messages;
}

// What TSLPlay sends before the song: GM System On, then after the wait the
// pitch-bend range of every channel (RPN 0 and its data entry), then every
// channel's volume at 100.
std::vector<Message> StartUp(uint8_t bendRange)
{
    std::vector<Message> messages{GmSystemOn};
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const auto status = static_cast<uint8_t>(0xB0 | channel);
        messages.push_back({status, 101, 0});
        messages.push_back({status, 100, 0});
        messages.push_back({status, 6, bendRange});
    }
    const std::vector<Message> volumes = AllChannels(7, 100);
    messages.insert(messages.end(), volumes.begin(), volumes.end());
    return messages;
}

std::vector<Message> Notes()
{
    std::vector<Message> notes;
    for (uint8_t i = 0; i < NoteCount; ++i) {
        notes.push_back({0x90, static_cast<uint8_t>(60 + i), 100});
        notes.push_back({0x80, static_cast<uint8_t>(60 + i), 0});
    }
    return notes;
}

StatusRecord Status()
{
    StatusRecord status{};
    status.Size = sizeof status;
    TSLGetStatus(&status);
    return status;
}

class MapperEndToEnd : public ::testing::Test {
protected:
    void TearDown() override { TSLFree(); }

    // Loads `song` into slot 1 and opens the mapper; "" when both went well.
    static std::string SetUpHost(const std::vector<uint8_t>& song)
    {
        if (TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1) != TSL_OK) {
            return "the song does not load";
        }
        if (TSLSetDevice(TSL_DEVICE_MIDI_MAPPER, nullptr) != TSL_OK) {
            return "the mapper does not open";
        }
        return "";
    }
};

struct ContentCase {
    const char* name;
    int32_t options;
    uint8_t bendRange;
    bool exclusiveArrives;
};

// Byte for byte, in order: the start-up, the song (its exclusive message only
// when asked for), and on a stop in the middle of the song every channel's
// notes off and GM System On again. Nothing else reaches the mapper, before
// or after, up to TSLFree.
TEST_F(MapperEndToEnd, StartUpSongAndStopArriveByteForByte)
{
    const ContentCase cases[] = {
        {"plain", 0, 2, false},
        {"exclusive", TSL_PLAY_SEND_EXCLUSIVE, 2, true},
        {"wide-bend-exclusive", TSL_PLAY_WIDE_BEND_RANGE | TSL_PLAY_SEND_EXCLUSIVE, 12, true},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordFile record(std::string("content-") + c.name);
        ASSERT_EQ(SetUpHost(NotesSong(ReverbMacro)), "");
        ASSERT_EQ(TSLPlay(c.options, 1, 0), TSL_OK);
        ASSERT_TRUE(WaitUntil([] { return Status().Tick > static_cast<int32_t>(LastNoteOffTick); }));
        ASSERT_EQ(Status().State, TSL_STATE_PLAYING);
        TSLStop();
        TSLFree();

        std::vector<Message> expected = StartUp(c.bendRange);
        if (c.exclusiveArrives) {
            expected.push_back(ReverbMacro);
        }
        const std::vector<Message> notes = Notes();
        expected.insert(expected.end(), notes.begin(), notes.end());
        const std::vector<Message> notesOff = AllChannels(123, 0);
        expected.insert(expected.end(), notesOff.begin(), notesOff.end());
        expected.push_back(GmSystemOn);
        EXPECT_EQ(Listing(BytesOf(record.Read())), Listing(expected)) << record.Path();
    }
}

// The timing that arrives: the wait after GM System On (at least 50 ms, and
// no longer than TSLPlay took), and notes 500 ms apart to within 1 ms, the
// multimedia timer's resolution. Runs whose timer thread the machine held
// up past whole periods are run again.
class MapperEndToEndTiming : public MapperEndToEnd {
protected:
    std::string TimeOnce(int attempt, bool& spoilt)
    {
        spoilt = false;
        const RecordFile record("timing-" + std::to_string(attempt));
        if (std::string fault = SetUpHost(NotesSong({})); !fault.empty()) {
            return fault;
        }
        const int64_t playStart = NowStamp();
        const int32_t played = TSLPlay(0, 1, 0);
        const int64_t playTook = NowStamp() - playStart;
        if (played != TSL_OK) {
            return "TSLPlay failed";
        }
        if (!WaitUntil([] { return Status().Tick > static_cast<int32_t>(LastNoteOffTick); })) {
            return "the song did not play its notes";
        }
        TSLStop();
        TSLFree();

        const std::vector<Received> received = record.Read();
        const Received* reset = nullptr;
        const Received* bendRange = nullptr;
        const Received* lastSetUp = nullptr;
        std::vector<int64_t> noteOns;
        for (const Received& r : received) {
            if (reset == nullptr && r.bytes == GmSystemOn) {
                reset = &r;
            } else if (reset != nullptr && bendRange == nullptr && r.bytes == Message{0xB0, 101, 0}) {
                bendRange = &r;
            } else if (r.bytes == Message{0xBF, 7, 100}) {
                lastSetUp = &r;
            } else if (r.bytes.size() == 3 && r.bytes[0] == 0x90) {
                noteOns.push_back(r.stamp);
            }
        }
        if (reset == nullptr || bendRange == nullptr || lastSetUp == nullptr) {
            return "no GM System On followed by the set-up arrived";
        }
        const int64_t wait = bendRange->stamp - reset->stamp;
        std::string report = "GM System On -> first set-up " + Milliseconds(wait) + " (TSLPlay took " +
                             Milliseconds(playTook) + "); last set-up -> first note " +
                             (noteOns.empty() ? std::string("none") : Milliseconds(noteOns[0] - lastSetUp->stamp)) +
                             " (a beat's rest and the first period: 505 ms); note spacing errors:";
        for (size_t i = 1; i < noteOns.size(); ++i) {
            report += " " + Milliseconds(noteOns[i] - noteOns[i - 1] - NoteSpacingMs * StampsPerMillisecond);
        }
        std::printf("run %d: %s\n", attempt, report.c_str());

        if (wait < 50 * StampsPerMillisecond) {
            return "the wait after GM System On arrived as " + Milliseconds(wait) + ", less than 50 ms";
        }
        if (wait > playTook) {
            return "the wait after GM System On arrived as " + Milliseconds(wait) + ", longer than TSLPlay took";
        }
        if (wait > 52 * StampsPerMillisecond) {
            // TSLPlay's thread was held up between the two messages.
            spoilt = true;
            return "the wait after GM System On arrived as " + Milliseconds(wait) + ", more than 52 ms";
        }
        if (noteOns.size() != NoteCount) {
            return std::to_string(noteOns.size()) + " notes arrived, not " + std::to_string(NoteCount);
        }
        for (size_t i = 1; i < noteOns.size(); ++i) {
            const int64_t error = std::abs(noteOns[i] - noteOns[i - 1] - NoteSpacingMs * StampsPerMillisecond);
            if (error <= StampsPerMillisecond) {
                continue;
            }
            // Up to 20 timer periods off: the timer thread woke late for one
            // of the two notes (Wine's multimedia timer wakes its thread on a
            // millisecond clock, and a busy machine may hold it up further).
            // A tempo the player got wrong misses in every run, so the test
            // still fails then, once every run is spoilt.
            spoilt = error <= 20 * 5 * StampsPerMillisecond;
            return "note " + std::to_string(i) + " arrived " + Milliseconds(noteOns[i] - noteOns[i - 1]) +
                   " after the one before, not 500 ms";
        }
        return "";
    }
};

TEST_F(MapperEndToEndTiming, KeepsTheWaitAfterTheResetAndTheNotesSpacing)
{
    TslTest::RepeatSpoiltRuns(10, [this](int attempt, bool& spoilt) { return TimeOnce(attempt, spoilt); });
}

}  // namespace
