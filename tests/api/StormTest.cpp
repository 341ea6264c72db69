// A storm of calls: random sequences, from fixed seeds, of every export on
// every kind of output (MIDI-out ports, the synthesizer port, the
// performance, ids that open nothing), issued from the host's thread while
// the playback context runs. A model of the slot list says what each call
// must return; recordings of every output say whether anything still sounds
// once the player is stopped, and whether anything is sent after that.
//
// On the virtual clock the sequences are exact and repeatable; on the real
// clock (5 ms timer, playback threads) they run for TSL_STORM_SECONDS
// seconds, so that the sanitizers watch the two threads meet. To follow one
// sequence: TSL_STORM_FIRST_SEED=N TSL_STORM_SEQUENCES=1 TSL_STORM_TRACE=1.
#include "RecordingDirectMusic.h"
#include "RecordingMidiOut.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "api/ControllerInstance.h"
#include "api/OfflinePlatform.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "base/MidiNumbers.h"
#include "platform/time/RealClock.h"
#include "platform/time/VirtualClock.h"
#include "tessaloop3.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using TslTest::Bytes;
using TslTest::RecordingDirectMusic;
using TslTest::Smf;
using TslTest::Track;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

int EnvironmentNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::atoi(text);
}

std::u16string Utf16(const std::string& ascii)
{
    return {ascii.begin(), ascii.end()};
}

// ---------------------------------------------------------------------------
// The songs and images the storm loads.

struct Image {
    std::string name;
    Bytes bytes;
    int32_t loads = TSL_OK;  // what loading it gives
};

Image LoopingSong()
{
    // A marker in the middle, drums on the rhythm channel, a tempo change,
    // bends and a harmless exclusive (GS master volume).
    Track melody;
    melody.Tempo(0, 400000).Program(0, 0, 5).Control(0, 0, 7, 100);
    melody.Exclusive(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x3D, 0xF7});
    for (int i = 0; i < 6; ++i) {
        melody.NoteOn(i == 0 ? 0 : 8, 0, 60 + i, 90).Event(0, {0xE0, 0x00, 0x50}).NoteOff(40, 0, 60 + i);
        if (i == 2) {
            melody.Control(0, 0, Midi::LoopMarker, 0);
        }
    }
    melody.End(20);
    Track drums;
    for (int i = 0; i < 12; ++i) {
        drums.NoteOn(i == 0 ? 0 : 14, 9, i % 2 == 0 ? 36 : 38, 100).NoteOff(10, 9, i % 2 == 0 ? 36 : 38);
    }
    drums.End(4);
    return {"looping", Smf({melody, drums}, 96)};
}

Image LateFirstNoteSong()
{
    // The marker at tick 0 (loop from the start), the first note late, a
    // chord on two channels, volumes and a program change.
    Track track;
    track.Control(0, 1, Midi::LoopMarker, 0).Control(0, 1, 7, 90).Program(0, 2, 40).Control(0, 2, 7, 60);
    track.NoteOn(300, 1, 48, 80).NoteOn(0, 1, 52, 80).NoteOn(0, 2, 55, 70);
    track.Tempo(60, 300000).NoteOff(60, 1, 48).NoteOff(0, 1, 52).NoteOff(30, 2, 55);
    track.NoteOn(20, 1, 50, 80).NoteOff(120, 1, 50).End(40);
    return {"late-first-note", Smf({track}, 120)};
}

Image WithoutNotes()
{
    Track track;
    track.Control(0, 0, 7, 100).Program(10, 0, 3).Control(100, 0, 10, 64).End(200);
    return {"without-notes", Smf({track}, 96)};
}

Image MarkerAfterLastNote()
{
    Track track;
    track.NoteOn(0, 3, 70, 100).NoteOff(48, 3, 70).NoteOn(0, 3, 72, 100).NoteOff(48, 3, 72);
    track.Control(30, 3, Midi::LoopMarker, 0).End(30);
    return {"marker-after-last-note", Smf({track}, 96)};
}

Image ShortSong()
{
    // 20 ms in all: shorter than the synthesizer port's look-ahead.
    Track track;
    track.NoteOn(0, 4, 64, 100).NoteOff(10, 4, 64).End(10);
    return {"short", Smf({track}, 480)};
}

Image DenseSong()
{
    // Sixteen channels, a chord on each, overlapping from channel to
    // channel, at 960 ticks a quarter.
    std::vector<Track> tracks;
    for (int channel = 0; channel < Midi::ChannelCount; ++channel) {
        Track track;
        track.Control(0, channel, 7, 40 + channel * 5);
        for (int bar = 0; bar < 3; ++bar) {
            const uint32_t rest = static_cast<uint32_t>(bar == 0 ? channel * 30 : 100);
            track.NoteOn(rest, channel, 40 + channel * 2, 70).NoteOn(0, channel, 47 + channel * 2, 70);
            track.NoteOff(480 + static_cast<uint32_t>(channel) * 10, channel, 40 + channel * 2);
            track.NoteOff(5, channel, 47 + channel * 2);
        }
        if (channel == 0) {
            track.Control(0, 0, Midi::LoopMarker, 0);
        }
        tracks.push_back(track.End(60));
    }
    return {"dense", Smf(tracks, 960)};
}

std::vector<Image> Songs()
{
    return {LoopingSong(), LateFirstNoteSong(), WithoutNotes(), MarkerAfterLastNote(), ShortSong(), DenseSong()};
}

// Images every load refuses, with the code each gives.
std::vector<Image> BrokenImages()
{
    const Bytes good = ShortSong().bytes;
    std::vector<Image> images;
    images.push_back({"text", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E', 1, 2}, TSL_ERR_NOT_SMF});
    images.push_back({"too-short", Bytes(good.begin(), good.begin() + 4), TSL_ERR_NOT_SMF});
    Bytes format2 = good;
    format2[9] = 2;
    images.push_back({"format-2", format2, TSL_ERR_UNSUPPORTED_SMF});
    Bytes smpte = good;
    smpte[12] = 0xE7;
    smpte[13] = 0x28;
    images.push_back({"smpte", smpte, TSL_ERR_UNSUPPORTED_SMF});
    Bytes noTrack = good;
    noTrack[14] = 'X';
    images.push_back({"track-not-mtrk", noTrack, TSL_ERR_MALFORMED_SMF});
    Bytes beyond = good;
    beyond[21] = 0x7F;
    images.push_back({"track-beyond-end", beyond, TSL_ERR_MALFORMED_SMF});
    Track forbidden;
    forbidden.NoteOn(0, 0, 60, 100).Event(10, {0xF4}).NoteOff(10, 0, 60).End();
    images.push_back({"forbidden-status", Smf({forbidden}, 96), TSL_ERR_MALFORMED_SMF});
    return images;
}

// ---------------------------------------------------------------------------
// What the outputs heard.

bool EndsEveryNote(const std::vector<uint8_t>& bytes)
{
    const auto is = [&bytes](const auto& message) {
        return bytes.size() == message.size() && std::equal(message.begin(), message.end(), bytes.begin());
    };
    return is(Midi::GmSystemOn) || is(Midi::GsReset);
}

// The notes sounding on each output and channel, as messages arrive.
class SoundingNotes {
public:
    void Apply(int32_t output, const std::vector<uint8_t>& bytes)
    {
        if (bytes.empty()) {
            return;
        }
        auto& channels = outputs_[output];
        const uint8_t status = bytes[0];
        if (status == Midi::SystemExclusive) {
            if (EndsEveryNote(bytes)) {
                channels = {};
            }
            return;
        }
        if (status >= 0xF0 || bytes.size() < 3) {
            return;
        }
        auto& notes = channels[static_cast<size_t>(Midi::ChannelOf(status))];
        const uint8_t kind = Midi::KindOf(status);
        if (kind == Midi::NoteOn && bytes[2] > 0) {
            notes.set(bytes[1]);
        } else if (kind == Midi::NoteOn || kind == Midi::NoteOff) {
            notes.reset(bytes[1]);
        } else if (kind == Midi::ControlChange && (bytes[1] == Midi::AllNotesOff || bytes[1] == Midi::AllSoundOff)) {
            notes.reset();
        }
    }

    // "output 1 channel 0 key 60, ..." or empty when all is silent.
    std::string Describe() const
    {
        std::ostringstream out;
        for (const auto& [output, channels] : outputs_) {
            for (size_t channel = 0; channel < channels.size(); ++channel) {
                for (size_t key = 0; key < 128; ++key) {
                    if (channels[channel].test(key)) {
                        out << "output " << output << " channel " << channel << " key " << key << "; ";
                    }
                }
            }
        }
        return out.str();
    }

private:
    std::map<int32_t, std::array<std::bitset<128>, 16>> outputs_;
};

// The outputs of one platform, and what the storm may know of them. The
// recordings are null where a real output stands.
struct Outputs {
    std::shared_ptr<Platform::Clock> clock;
    Platform::VirtualClock* virtualClock = nullptr;  // null on real time
    std::shared_ptr<TslTest::RecordingMidiOut> midiOut;
    std::shared_ptr<RecordingDirectMusic> synth;
    std::shared_ptr<PlatformServices> platform;
    int32_t midiOutCount = 0;  // ids 0 .. count-1 open
    // The voices the built-in synthesizer plays, where it renders offline.
    std::function<int()> activeVoices;
};

// The port given to the synthesizer's recording plays its messages by their
// time stamps; this follows them in that order.
std::string SoundingOnPort(std::vector<TslTest::PlayedMessage> played)
{
    std::stable_sort(played.begin(), played.end(),
                     [](const TslTest::PlayedMessage& a, const TslTest::PlayedMessage& b) { return a.time < b.time; });
    SoundingNotes notes;
    for (const auto& message : played) {
        notes.Apply(-1100, message.bytes);
    }
    return notes.Describe();
}

// ---------------------------------------------------------------------------
// The storm.

enum class Call {
    SetDevice,
    Free,
    ConfigDlg,
    SendReset,
    AddDls,
    LoadFile,
    ReadMemory,
    AddList,
    ReadList,
    DeleteList,
    FlushList,
    ViewList,
    GetSmfDatas,
    Play,
    Stop,
    FadeOut,  // the player's own stop with a fade-out, which no export asks for
    Pause,
    TempoDepth,
    PitchDepth,
    MasterVolume,
    GetStatus,
    Unload,  // the library unloaded and loaded again
    Count
};

constexpr std::array<const char*, static_cast<size_t>(Call::Count)> CallNames = {
    "TSLSetDevice",   "TSLFree",         "TSLConfigDlg", "TSLSendReset",  "TSLAddDLS",    "TSLLoadFile",
    "TSLReadMemory",  "TSLAddList",      "TSLReadList",  "TSLDeleteList", "TSLFlushList", "TSLViewList",
    "TSLGetSMFDatas", "TSLPlay",         "TSLStop",      "fade-out stop", "TSLPause",     "TSLTempoDepth",
    "TSLPitchDepth",  "TSLMasterVolume", "TSLGetStatus", "unload"};

// How often each call is drawn, out of the sum.
constexpr std::array<int, static_cast<size_t>(Call::Count)> Weights = {6, 1, 1,  1, 3, 3, 3, 4, 5, 3, 1,
                                                                       2, 3, 12, 5, 3, 6, 3, 3, 3, 4, 1};

struct Counts {
    int64_t sequences = 0;
    std::array<int64_t, static_cast<size_t>(Call::Count)> calls{};
    int64_t playing = 0;        // TSLPlay calls that left the player playing
    int64_t silenceChecks = 0;  // stops after which the outputs were checked
    int64_t messagesHeard = 0;  // by the recording outputs
    int64_t Total() const
    {
        int64_t total = 0;
        for (const int64_t count : calls) {
            total += count;
        }
        return total;
    }
    std::string Describe() const
    {
        std::ostringstream out;
        out << sequences << " sequences, " << Total() << " calls; " << playing << " plays started, " << silenceChecks
            << " stops checked for silence, " << messagesHeard << " messages heard (";
        for (size_t i = 0; i < calls.size(); ++i) {
            out << (i == 0 ? "" : ", ") << CallNames[i] << " " << calls[i];
        }
        out << ")";
        return out.str();
    }
};

constexpr int32_t PortDevice = TSL_DEVICE_DIRECTMUSIC_PORT;
constexpr int32_t PerformanceDevice = TSL_DEVICE_DIRECTMUSIC_PERFORMANCE;

class Storm {
public:
    // `exact`: the outputs are recordings on the virtual clock, so every
    // result, state and message is known; otherwise results are checked
    // against the documented set, and the slot list against the model.
    // `outputs` makes the outputs of each sequence: fresh ones, or the same
    // ones again.
    Storm(std::function<Outputs()> outputs, bool exact) : makeOutputs_(std::move(outputs)), exact_(exact)
    {
        songs_ = Songs();
        broken_ = BrokenImages();
        for (const Image& song : songs_) {
            files_.push_back({dir_.Write(song.name + ".mid", song.bytes), &song});
        }
        files_.push_back({dir_.Write("text.mid", broken_.front().bytes), &broken_.front()});
        missing_ = (dir_.Path() / "missing.mid").string();
        const std::string dls = std::string(TSL_TEST_DATA_DIR) + "/dls/";
        goodCollections_ = {dls + "bank8.dls", dls + "small-gm.dls"};
        badCollections_ = {dls + "not-a-dls.dls", dls + "missing.dls"};
    }

    Counts counts;

    // One sequence of `length` calls from `seed`, on a fresh library, ending
    // with a stop and a release or an unload.
    void RunSequence(uint32_t seed, int length)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        random_.seed(seed);
        outputs_ = makeOutputs_();
        if (outputs_.synth) {
            outputs_.synth->SetClock([clock = outputs_.clock] { return clock->NowNanoseconds() / 100; });
            outputs_.synth->AddFile(Utf16(goodCollections_[0]), {0x080019});
            outputs_.synth->AddFile(Utf16(goodCollections_[1]), {0x00, 0x19, 0x80000000});
            for (const auto& file : files_) {
                outputs_.synth->AddSegmentFile(Utf16(file.path));
            }
        }
        Install();
        BeginRecording();
        // Most sequences start as a host does, with an output and a song,
        // so that most of the storm happens while something plays.
        if (!Chance(5)) {
            trace_ = "start";
            Issue(Call::SetDevice);
            Issue(Chance(2) ? Call::ReadList : Call::AddList);
            Observe();
        }
        for (int step = 0; step < length && !::testing::Test::HasFailure(); ++step) {
            trace_ = "step " + std::to_string(step);
            Issue(Draw());
            Observe();
            Wait();
            Observe();
        }
        trace_ = "end of sequence";
        Do(Call::Stop);
        Observe();
        ExpectState(TSL_STATE_STOPPED);
        if (Chance(2)) {
            Do(Call::Free);
            Observe();
            if (outputs_.midiOut) {
                EXPECT_EQ(outputs_.midiOut->Log().OpenPortCount(), 0) << Where();
            }
        }
        // Unloading stops everything, and nothing plays on afterwards.
        DestroyController();
        Observe();
        Wait();
        Observe();
        if (outputs_.virtualClock != nullptr) {
            EXPECT_EQ(outputs_.virtualClock->ActiveTimerCount(), 0) << Where();
        }
        if (outputs_.midiOut) {
            EXPECT_EQ(outputs_.midiOut->Log().OpenPortCount(), 0) << Where();
        }
        if (outputs_.synth) {
            EXPECT_EQ(outputs_.synth->LiveObjects(), 0) << Where();
            EXPECT_EQ(outputs_.synth->ComInitializations(), 0) << Where();
        }
        counts.messagesHeard += static_cast<int64_t>(midiSeen_);
        if (outputs_.synth) {
            counts.messagesHeard += static_cast<int64_t>(outputs_.synth->PlayedMessageCount());
        }
        ++counts.sequences;
    }

private:
    struct File {
        std::string path;
        const Image* image;
    };

    std::string Where() const { return trace_ + ", after " + lastCall_; }

    bool Chance(int oneIn) { return std::uniform_int_distribution<int>(1, oneIn)(random_) == 1; }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    template <typename T> const T& Pick(const std::vector<T>& from)
    {
        return from[static_cast<size_t>(Between(0, static_cast<int>(from.size()) - 1))];
    }

    void Install()
    {
        InstallController(std::make_unique<Tsl3Controller>(outputs_.platform));
        slots_.clear();
        nextAutomatic_ = 1;
        device_.reset();
    }

    void BeginRecording()
    {
        if (outputs_.midiOut) {
            outputs_.midiOut->Log().Clear();
            midiSeen_ = 0;
        }
        if (outputs_.synth) {
            outputs_.synth->ClearCalls();
            outputs_.synth->ClearPlayedMessages();
        }
        midiNotes_ = SoundingNotes();
        performanceSounding_ = false;
        quiet_ = false;
        Observe();
    }

    Call Draw() { return static_cast<Call>(pick_(random_)); }

    // Time passes between calls: on the virtual clock by steps of up to a
    // few hundred milliseconds, on the real one by short sleeps.
    void Wait()
    {
        const int ms = Chance(4) ? 0 : Chance(5) ? Between(100, 400) : Between(1, 60);
        if (outputs_.virtualClock != nullptr) {
            outputs_.virtualClock->AdvanceMilliseconds(ms);
        } else if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms / 4));
        }
    }

    int32_t SlotArgument()
    {
        static const std::vector<int32_t> slots = {0, 0, 1, 2, 3, 5, -3, 7};
        return Pick(slots);
    }

    int32_t LoadOption()
    {
        static const std::vector<int32_t> options = {0, TSL_LOAD_BUFFERED, 2, 3, -1};
        return Pick(options);
    }

    // An existing slot most of the time, else any.
    int32_t ExistingSlot()
    {
        if (!slots_.empty() && !Chance(4)) {
            auto it = slots_.begin();
            std::advance(it, Between(0, static_cast<int>(slots_.size()) - 1));
            return it->first;
        }
        return SlotArgument();
    }

    static void ExpectIn(int32_t result, std::initializer_list<int32_t> documented, const std::string& where)
    {
        EXPECT_NE(std::find(documented.begin(), documented.end(), result), documented.end())
            << "result " << result << " is not documented, " << where;
    }

    // A load's result: in the loads' documented set, and exactly the
    // image's code; an image cut short (`whole` false) never loads, since
    // its track runs past its end. The slot then holds the image, or
    // nothing.
    void Loaded(int32_t slot, int32_t result, const Image* image, bool whole)
    {
        ExpectIn(result,
                 {TSL_OK, TSL_ERR_FILE_NOT_FOUND, TSL_ERR_FILE_OPEN, TSL_ERR_FILE_SIZE, TSL_ERR_NOT_SMF,
                  TSL_ERR_MALFORMED_SMF, TSL_ERR_UNSUPPORTED_SMF},
                 Where());
        if (whole) {
            EXPECT_EQ(result, image == nullptr ? TSL_ERR_FILE_NOT_FOUND : image->loads) << Where();
        } else {
            EXPECT_NE(result, TSL_OK) << Where();
        }
        if (result == TSL_OK) {
            slots_[slot] = image;
        } else {
            slots_.erase(slot);
        }
    }

    int32_t TakeSlot(int32_t argument) { return argument == 0 ? nextAutomatic_++ : argument; }

    // Loading into or deleting the slot played last stops the player first.
    void StopsIfLastPlayed(int32_t slot)
    {
        if (slots_.count(slot) != 0 && slot == lastPlayed_ && device_) {
            expectStopped_ = true;
        }
    }

    bool HasPlayer() const { return device_.has_value(); }

    void Issue(Call call)
    {
        expectStopped_ = false;
        Do(call);
        if (tracing_) {
            std::printf("%s: %s\n", trace_.c_str(), lastCall_.c_str());
        }
    }

    void Do(Call call)
    {
        lastCall_ = CallNames[static_cast<size_t>(call)];
        ++counts.calls[static_cast<size_t>(call)];
        switch (call) {
        case Call::SetDevice: {
            // Ids that open something come up more often than the two
            // that never do.
            std::vector<int32_t> ids = {PortDevice,
                                        PortDevice,
                                        PerformanceDevice,
                                        PerformanceDevice,
                                        TSL_DEVICE_MIDI_MAPPER,
                                        outputs_.midiOutCount,
                                        99,
                                        -7};
            for (int32_t id = 0; id < outputs_.midiOutCount; ++id) {
                ids.push_back(id);
                ids.push_back(id);
            }
            const int32_t id = Pick(ids);
            lastCall_ += " " + std::to_string(id);
            const int32_t result = TSLSetDevice(id, nullptr);
            ExpectIn(result, {TSL_OK, TSL_ERR_DEVICE}, Where());
            if (exact_) {
                const bool opens = id == PortDevice || id == PerformanceDevice || id == TSL_DEVICE_MIDI_MAPPER ||
                                   (id >= 0 && id < outputs_.midiOutCount);
                EXPECT_EQ(result, opens ? TSL_OK : TSL_ERR_DEVICE) << Where();
            }
            device_.reset();
            if (result == TSL_OK) {
                device_ = id;
            }
            expectStopped_ = true;
            break;
        }
        case Call::Free:
            TSLFree();
            device_.reset();
            expectStopped_ = true;
            break;
        case Call::ConfigDlg: TSLConfigDlg(reinterpret_cast<void*>(static_cast<uintptr_t>(Between(0, 3)))); break;
        case Call::SendReset: TSLSendReset(Between(-5, 20)); break;
        case Call::AddDls: {
            const bool good = Chance(2);
            const std::string path = good ? Pick(goodCollections_) : Pick(badCollections_);
            const bool none = !good && Chance(4);
            lastCall_ += " " + (none ? std::string("null") : path);
            const int32_t result = TSLAddDLS(none ? nullptr : path.c_str());
            ExpectIn(result, {TSL_OK, TSL_ERR_DLS_NOT_LOADED}, Where());
            EXPECT_EQ(result, good && device_ == PortDevice ? TSL_OK : TSL_ERR_DLS_NOT_LOADED) << Where();
            break;
        }
        case Call::LoadFile:
        case Call::AddList: {
            const bool missing = Chance(8);
            const File& file = Pick(files_);
            const std::string& path = missing ? missing_ : file.path;
            const int32_t option = LoadOption();
            const int32_t slot = call == Call::LoadFile ? 0 : TakeSlot(SlotArgument());
            lastCall_ += " " + path + " into " + std::to_string(slot);
            StopsIfLastPlayed(slot);
            const int32_t result =
                call == Call::LoadFile ? TSLLoadFile(path.c_str(), option) : TSLAddList(path.c_str(), option, slot);
            Loaded(slot, result, missing ? nullptr : file.image, true);
            break;
        }
        case Call::ReadMemory:
        case Call::ReadList: {
            const bool broken = Chance(5);
            const Image& image = broken ? Pick(broken_) : Pick(songs_);
            // Now and then a size that cuts the image short.
            const bool cut = Chance(10);
            const auto size = static_cast<int32_t>(cut ? image.bytes.size() / 2 : image.bytes.size());
            const int32_t option = LoadOption();
            const int32_t slot = call == Call::ReadMemory ? 0 : TakeSlot(SlotArgument());
            lastCall_ += " " + image.name + (cut ? " cut" : "") + " into " + std::to_string(slot);
            StopsIfLastPlayed(slot);
            // Not-buffered images are read again when played: these live as
            // long as the storm.
            const int32_t result = call == Call::ReadMemory ? TSLReadMemory(image.bytes.data(), size, option)
                                                            : TSLReadList(image.bytes.data(), size, option, slot);
            Loaded(slot, result, &image, !cut);
            break;
        }
        case Call::DeleteList: {
            const int32_t slot = ExistingSlot();
            lastCall_ += " " + std::to_string(slot);
            StopsIfLastPlayed(slot);
            TSLDeleteList(slot);
            slots_.erase(slot);
            break;
        }
        case Call::FlushList:
            StopsIfLastPlayed(lastPlayed_);
            TSLFlushList();
            slots_.clear();
            break;
        case Call::ViewList: {
            std::string expected;
            for (const auto& [slot, contents] : slots_) {
                expected += (expected.empty() ? "" : ",") + std::to_string(slot);
            }
            const char* text = TSLViewList();
            ASSERT_NE(text, nullptr) << Where();
            EXPECT_EQ(std::string(text), expected) << Where();
            break;
        }
        case Call::GetSmfDatas: CheckSmfDatas(ExistingSlot()); break;
        case Call::Play: {
            const int32_t slot = ExistingSlot();
            const int32_t options = Between(0, 63) | (Chance(8) ? 0x7FFFFF00 : 0);
            const int32_t startTick = Chance(2) ? 0 : Chance(4) ? -Between(1, 50) : Between(1, 1500);
            lastCall_ += " options " + std::to_string(options) + " slot " + std::to_string(slot) + " from " +
                         std::to_string(startTick);
            quiet_ = false;
            const int32_t result = TSLPlay(options, slot, startTick);
            ExpectIn(result,
                     {TSL_OK, TSL_ERR_FILE_NOT_FOUND, TSL_ERR_FILE_OPEN, TSL_ERR_FILE_SIZE, TSL_ERR_NOT_SMF,
                      TSL_ERR_MALFORMED_SMF, TSL_ERR_UNSUPPORTED_SMF, TSL_ERR_PLAY_START, TSL_ERR_NOTHING,
                      TSL_ERR_NO_SLOT},
                     Where());
            int32_t expected = TSL_OK;
            if (!HasPlayer()) {
                expected = TSL_ERR_NOTHING;
            } else if (slots_.count(slot) == 0) {
                expected = TSL_ERR_NO_SLOT;
            }
            if (exact_ || expected != TSL_OK) {
                EXPECT_EQ(result, expected) << Where();
            }
            if (result == TSL_OK) {
                lastPlayed_ = slot;
                counts.playing += State() == TSL_STATE_PLAYING ? 1 : 0;
            }
            break;
        }
        case Call::Stop:
            TSLStop();
            expectStopped_ = true;
            break;
        case Call::FadeOut: {
            const int32_t ms = Chance(3) ? 0 : Between(1, 400);
            lastCall_ += " " + std::to_string(ms) + " ms";
            TslController* controller = ExistingController();
            if (controller != nullptr && controller->CurrentPlayer() != nullptr) {
                controller->CurrentPlayer()->Stop(ms);
            }
            break;
        }
        case Call::Pause: {
            const int32_t before = State();
            TSLPause();
            const int32_t after = State();
            // On the virtual clock the pause or resume has been taken up by
            // the time the call returns (it sleeps one period); the piece or
            // a fade-out may end in that period too.
            if (exact_ && before == TSL_STATE_PLAYING) {
                EXPECT_TRUE(after == TSL_STATE_PAUSED || after == TSL_STATE_STOPPED) << after << ", " << Where();
            } else if (exact_ && before == TSL_STATE_PAUSED) {
                EXPECT_TRUE(after == TSL_STATE_PLAYING || after == TSL_STATE_STOPPED) << after << ", " << Where();
            } else if (before == TSL_STATE_STOPPED) {
                EXPECT_EQ(after, TSL_STATE_STOPPED) << Where();
            }
            break;
        }
        case Call::TempoDepth: TSLTempoDepth(Between(-400, 600)); break;
        case Call::PitchDepth: TSLPitchDepth(Between(-12000, 12000)); break;
        case Call::MasterVolume: TSLMasterVolume(Chance(5) ? Between(-3000, 100) : Between(-140, 10)); break;
        case Call::GetStatus: CheckStatus(); break;
        case Call::Unload:
            DestroyController();
            Observe();
            Install();
            expectStopped_ = true;
            break;
        case Call::Count: break;
        }
    }

    int32_t State()
    {
        TslController* controller = ExistingController();
        if (controller == nullptr) {
            return TSL_STATE_STOPPED;
        }
        StatusRecord status{};
        status.Size = sizeof status;
        controller->GetStatus(&status);
        return status.State;
    }

    void ExpectState(int32_t state) { EXPECT_EQ(State(), state) << Where(); }

    // A record of a random size: the fields that fit are written, the
    // others keep what the host left there.
    void CheckStatus()
    {
        static const std::vector<int32_t> sizes = {0, 4, 8, 16, 20, 24, 100, -1};
        std::array<int32_t, 8> record;
        record.fill(0x5A5A5A5A);
        record[0] = Pick(sizes);
        TSLGetStatus(reinterpret_cast<StatusRecord*>(record.data()));
        const int32_t size = record[0];
        for (int32_t field = 1; field < 8; ++field) {
            if (field <= 5 && size >= 4 + 4 * field) {
                EXPECT_NE(record[static_cast<size_t>(field)], 0x5A5A5A5A) << "field " << field << ", " << Where();
            } else {
                EXPECT_EQ(record[static_cast<size_t>(field)], 0x5A5A5A5A) << "field " << field << ", " << Where();
            }
        }
        if (size >= 8) {
            const int32_t state = record[1];
            EXPECT_TRUE(state == TSL_STATE_STOPPED || state == TSL_STATE_PLAYING || state == TSL_STATE_PAUSED)
                << state << ", " << Where();
        }
        if (!HasPlayer()) {
            for (int32_t field = 1; field <= 5 && size >= 4 + 4 * field; ++field) {
                EXPECT_EQ(record[static_cast<size_t>(field)], 0) << "field " << field << ", " << Where();
            }
        }
        if (size >= 24) {
            EXPECT_GE(record[5], 0) << "loop count, " << Where();
        }
    }

    // The summary of a slot: the model's answer for missing slots, and the
    // same values for the same song every time.
    void CheckSmfDatas(int32_t slot)
    {
        static const std::vector<int32_t> sizes = {0, 7, 8, 16, 28, 40};
        std::array<int32_t, 10> record;
        record.fill(0x5A5A5A5A);
        record[0] = Pick(sizes);
        const int32_t size = record[0];
        const int32_t result = TSLGetSMFDatas(reinterpret_cast<SmfInfoRecord*>(record.data()), slot);
        const auto found = slots_.find(slot);
        if (found == slots_.end()) {
            EXPECT_EQ(result, TSL_ERR_NO_SLOT) << Where();
            for (size_t i = 1; i < record.size(); ++i) {
                EXPECT_EQ(record[i], 0x5A5A5A5A) << Where();
            }
            return;
        }
        ASSERT_EQ(result, TSL_OK) << Where();
        for (int32_t field = 1; field < 10; ++field) {
            if (field > 6 || size < 4 + 4 * field) {
                EXPECT_EQ(record[static_cast<size_t>(field)], 0x5A5A5A5A) << "field " << field << ", " << Where();
            }
        }
        if (size < 28) {
            return;
        }
        const std::vector<int32_t> values(record.begin() + 1, record.begin() + 7);
        auto [known, added] = summaries_.emplace(found->second, values);
        EXPECT_EQ(known->second, values) << found->second->name << ", " << Where();
        const Bytes& bytes = found->second->bytes;
        EXPECT_EQ(values[0], bytes[12] << 8 | bytes[13]) << "time base, " << Where();
        EXPECT_EQ(values[3] == -1, found->second->name == "without-notes") << Where();
    }

    // After every call and every step of time: once the player is stopped
    // (and until the next TSLPlay), nothing sounds on any output and
    // nothing more is sent to any.
    void Observe()
    {
        const int32_t state = State();
        if (expectStopped_) {
            EXPECT_EQ(state, TSL_STATE_STOPPED) << Where();
        }
        expectStopped_ = false;
        size_t midiCount = 0;
        if (outputs_.midiOut) {
            const auto fresh = outputs_.midiOut->Log().MessagesSince(midiSeen_);
            for (const auto& message : fresh) {
                midiNotes_.Apply(message.deviceId, message.bytes);
            }
            midiSeen_ += fresh.size();
            midiCount = midiSeen_;
        }
        size_t portCount = 0;
        if (outputs_.synth) {
            portCount = outputs_.synth->PlayedMessageCount();
            for (const std::string& line : outputs_.synth->Calls()) {
                if (line.rfind("PlaySegmentEx", 0) == 0) {
                    performanceSounding_ = true;
                    ++performancePlays_;
                } else if (line == "Stop" || line == "CloseDown") {
                    performanceSounding_ = false;
                }
            }
            outputs_.synth->ClearCalls();
        }
        if (state != TSL_STATE_STOPPED) {
            quiet_ = false;
            return;
        }
        if (!quiet_) {
            // Just stopped: every note that was started has been ended.
            ExpectSynthesizerFallsSilent();
            EXPECT_EQ(midiNotes_.Describe(), "") << "still sounding on a MIDI output, " << Where();
            if (outputs_.synth) {
                EXPECT_EQ(SoundingOnPort(outputs_.synth->PlayedMessages()), "")
                    << "still sounding on the synthesizer port, " << Where();
                EXPECT_FALSE(performanceSounding_) << "the performance still plays, " << Where();
            }
            quiet_ = true;
            ++counts.silenceChecks;
            quietMidi_ = midiCount;
            quietPort_ = portCount;
            quietPerformance_ = performancePlays_;
            quietSince_ = Where();
            return;
        }
        if (outputs_.activeVoices) {
            EXPECT_EQ(outputs_.activeVoices(), 0)
                << "a voice started after the stop at " << quietSince_ << ", " << Where();
        }
        EXPECT_EQ(midiCount, quietMidi_) << "sent after the stop at " << quietSince_ << ", " << Where();
        EXPECT_EQ(portCount, quietPort_) << "played after the stop at " << quietSince_ << ", " << Where();
        EXPECT_EQ(performancePlays_, quietPerformance_)
            << "performance started after the stop at " << quietSince_ << ", " << Where();
        quietMidi_ = midiCount;
        quietPort_ = portCount;
        quietPerformance_ = performancePlays_;
    }

    // The synthesizer renders on: the voices of ended notes fade out within
    // their release, and nothing new starts.
    void ExpectSynthesizerFallsSilent()
    {
        if (!outputs_.activeVoices || outputs_.virtualClock == nullptr) {
            return;
        }
        // The offline engine renders up to a block of 8192 frames behind the
        // clock: first let it reach the stop.
        constexpr int CatchUpMs = 200;
        constexpr int StepMs = 20;
        constexpr int ReleaseLimitMs = 8000;
        outputs_.virtualClock->AdvanceMilliseconds(CatchUpMs);
        int waited = CatchUpMs;
        while (outputs_.activeVoices() > 0 && waited < ReleaseLimitMs) {
            outputs_.virtualClock->AdvanceMilliseconds(StepMs);
            waited += StepMs;
        }
        EXPECT_EQ(outputs_.activeVoices(), 0) << "voices still sound " << waited << " ms after " << Where();
    }

    std::function<Outputs()> makeOutputs_;
    Outputs outputs_;
    bool exact_;
    // TSL_STORM_TRACE=1 prints every call, to follow a failing seed.
    bool tracing_ = EnvironmentNumber("TSL_STORM_TRACE", 0) != 0;
    TslTest::TempDir dir_;
    std::vector<Image> songs_;
    std::vector<Image> broken_;
    std::vector<File> files_;
    std::string missing_;
    std::vector<std::string> goodCollections_;
    std::vector<std::string> badCollections_;
    std::mt19937 random_;
    std::discrete_distribution<int> pick_{Weights.begin(), Weights.end()};
    std::string trace_;
    std::string lastCall_;

    // The model of the library.
    std::map<int32_t, const Image*> slots_;  // what each slot holds
    int32_t nextAutomatic_ = 1;
    int32_t lastPlayed_ = 0;
    std::optional<int32_t> device_;
    std::map<const Image*, std::vector<int32_t>> summaries_;

    // What the outputs heard.
    bool expectStopped_ = false;
    size_t midiSeen_ = 0;
    SoundingNotes midiNotes_;
    bool performanceSounding_ = false;
    int64_t performancePlays_ = 0;
    bool quiet_ = false;
    size_t quietMidi_ = 0;
    size_t quietPort_ = 0;
    int64_t quietPerformance_ = 0;
    std::string quietSince_;
};

Outputs RecordingOutputs(std::shared_ptr<Platform::Clock> clock, Platform::VirtualClock* virtualClock)
{
    Outputs outputs;
    outputs.clock = std::move(clock);
    outputs.virtualClock = virtualClock;
    outputs.midiOutCount = 3;
    outputs.midiOut = std::make_shared<TslTest::RecordingMidiOut>(*outputs.clock, outputs.midiOutCount);
    outputs.synth = std::make_shared<RecordingDirectMusic>();
    outputs.platform = std::make_shared<ComposedPlatform>(outputs.clock, outputs.midiOut, outputs.synth);
    return outputs;
}

void Report(const Counts& counts, double seconds)
{
    ::testing::Test::RecordProperty("sequences", std::to_string(counts.sequences));
    ::testing::Test::RecordProperty("calls", std::to_string(counts.Total()));
    std::printf("storm: %s in %.1f s\n", counts.Describe().c_str(), seconds);
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Thousands of sequences (fewer under a sanitizer, which is many times
// slower), each on a fresh library and fresh recordings.
TEST(ExportStorm, VirtualClockEveryOutput)
{
    const auto start = std::chrono::steady_clock::now();
    const int sequences = EnvironmentNumber("TSL_STORM_SEQUENCES", Sanitized ? 1000 : 2000);
    Storm storm(
        [] {
            auto clock = std::make_shared<Platform::VirtualClock>();
            return RecordingOutputs(clock, clock.get());
        },
        true);
    const int first = EnvironmentNumber("TSL_STORM_FIRST_SEED", 1);
    for (int i = 0; i < sequences && !HasFailure(); ++i) {
        storm.RunSequence(static_cast<uint32_t>(first + i), 40);
    }
    Report(storm.counts, SecondsSince(start));
    for (size_t c = 0; c < storm.counts.calls.size(); ++c) {
        EXPECT_GT(storm.counts.calls[c], 0) << CallNames[c] << " was never called";
    }
}

// The built-in synthesizer itself on every output that reaches it (device 0,
// the mapper, the synthesizer port and performance), rendering offline on the
// virtual clock: after every stop its voices die away and stay silent.
TEST(ExportStorm, VirtualClockBuiltInSynthesizer)
{
    const char* soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(soundFont)) {
        GTEST_SKIP() << "needs Debian's timgm6mb-soundfont";
    }
    const auto start = std::chrono::steady_clock::now();
    const int sequences = EnvironmentNumber("TSL_STORM_SYNTH_SEQUENCES", Sanitized ? 15 : 30);
    TslTest::TempDir renders;
    int rendered = 0;
    Storm storm(
        [&renders, &rendered, soundFont] {
            OfflinePlatform::Options options;
            options.wavPath = (renders.Path() / ("storm" + std::to_string(rendered++ % 2) + ".wav")).string();
            options.soundFontPath = soundFont;
            options.effects = false;
            std::string error;
            std::shared_ptr<OfflinePlatform> platform = OfflinePlatform::Create(options, error);
            EXPECT_NE(platform, nullptr) << error;
            Outputs outputs;
            if (!platform) {
                return outputs;
            }
            // The platform owns its clock; it lives as long as the platform.
            outputs.clock = std::shared_ptr<Platform::Clock>(platform, &platform->Time());
            outputs.virtualClock = &platform->Time();
            outputs.platform = platform;
            outputs.midiOutCount = 1;
            outputs.activeVoices = [platform = platform.get()] {
                return fluid_synth_get_active_voice_count(platform->Engine().Synth());
            };
            return outputs;
        },
        true);
    const int first = EnvironmentNumber("TSL_STORM_FIRST_SEED", 1);
    for (int i = 0; i < sequences && !HasFailure(); ++i) {
        storm.RunSequence(static_cast<uint32_t>(first + i), 30);
    }
    Report(storm.counts, SecondsSince(start));
}

// The same on the real clock: the 5 ms timer and the port's playback thread
// run while the host calls, for TSL_STORM_SECONDS seconds (5 by default).
TEST(ExportStormRealTime, RecordingOutputs)
{
    const auto start = std::chrono::steady_clock::now();
    const int seconds = EnvironmentNumber("TSL_STORM_SECONDS", 5);
    const Outputs outputs = RecordingOutputs(Platform::CreateRealClock(), nullptr);
    Storm storm([outputs] { return outputs; }, false);
    for (uint32_t seed = 1; SecondsSince(start) < seconds && !HasFailure(); ++seed) {
        storm.RunSequence(seed, 30);
    }
    Report(storm.counts, SecondsSince(start));
}

// The system's own outputs on the real clock: the built-in synthesizer heard
// through a JACK server, the synthesizer port and performance on their own
// engines, and whatever MIDI ports the system has. Nothing records them: the
// results, the states and the sanitizers are what is checked. Without a JACK
// server it is skipped, unless TSL_EXPECT_JACK says there must be one.
TEST(ExportStormRealTime, SystemOutputs)
{
    SystemPlatformOptions options;
    if (std::filesystem::exists("/usr/share/sounds/sf2/TimGM6mb.sf2")) {
        options.soundFontPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    }
    std::shared_ptr<PlatformServices> platform = CreateSystemPlatform(options);
    InstallController(std::make_unique<Tsl3Controller>(platform));
    const int32_t opened = TSLSetDevice(0, nullptr);
    DestroyController();
    if (opened != TSL_OK) {
        if (std::getenv("TSL_EXPECT_JACK") != nullptr) {
            FAIL() << "the built-in synthesizer does not open: " << opened;
        }
        GTEST_SKIP() << "no audio output for the built-in synthesizer";
    }
    const auto start = std::chrono::steady_clock::now();
    const int seconds = EnvironmentNumber("TSL_STORM_SECONDS", 5);
    Outputs outputs;
    outputs.clock = Platform::CreateRealClock();
    outputs.platform = platform;
    outputs.midiOutCount = 1;
    Storm storm([outputs] { return outputs; }, false);
    for (uint32_t seed = 1; SecondsSince(start) < seconds && !HasFailure(); ++seed) {
        storm.RunSequence(seed, 30);
    }
    Report(storm.counts, SecondsSince(start));
}

}  // namespace
