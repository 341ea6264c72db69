#pragma once

#include "platform/directmusic/DirectMusic.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace TslTest {

// One message a port of a RecordingDirectMusic played.
struct PlayedMessage {
    int64_t time = 0;  // the time it was packed for, in 100 ns units
    // A channel message as on the wire (2 bytes for program change and
    // channel pressure, 3 for the other channel messages, by status as
    // Platform::ShortMessageLength counts), or a whole system-exclusive
    // message.
    std::vector<uint8_t> bytes;
    uint32_t channelGroup = 0;
    friend bool operator==(const PlayedMessage&, const PlayedMessage&) = default;
};

// "t=123 group 0: C0 05", so that failed assertions read well.
std::ostream& operator<<(std::ostream& out, const PlayedMessage& message);

// The synthesizer's services for tests, the port's and the performance's:
// every object it hands out writes each call, with its arguments, to one
// shared log, in the order made. Give it to a PortContext or a
// PerformanceContext directly or, as a std::shared_ptr, to
// DirectMusicContext::UseSystem. Every member is safe to call while other
// threads use its objects. Objects may outlive it.
//
// The log's lines (hex numbers in upper case):
//   Initialize / Uninitialize / CreateDirectMusic / CreateLoader / CurrentDirectory
//   SetDirectSound window=0x1234            (window=null for none)
//   GetDefaultPort
//   CreatePort voices=128 groups=1 rate=44100 effects=3 valid=0x2B size=36 audio=0 share=0 features=0 port=default
//       (port=other when the id is not the one GetDefaultPort gave)
//   Activate true / Activate false
//   CreateMusicBuffer size=28 flags=0 bytes=128
//   GetLatencyClock / GetTime
//   SetSearchDirectory /songs
//   GetDefaultCollection
//   LoadCollectionFromFile a.dls
//   GetInstrument default 0x80019           (GetInstrument a.dls 0x19 for an added file)
//   SetPatch default 0x19 to 0x80019        (the instrument: its collection and patch found)
//   DownloadInstrument default 0x19 as 0x80019 notes=0-127
//   UnloadInstrument default 0x19 as 0x80019
//   Compact
//   PackStructured time=100 group=0 message=0x5C0
//   PackUnstructured time=100 group=0 length=11
//   PlayBuffer / Flush
//   The performance's, its segments' and their states' (a segment is named by what it was loaded
//   from: "memory" for a memory image, else the file's path):
//   CreatePerformance
//   InitAudio window=0x1234 path=1 channels=128 features=0x3F     (window=null for none)
//   LoadSegmentFromMemory size=180 / LoadSegmentFromFile /songs/a.mid
//   SetStandardMidiFile memory / Download memory / Unload memory
//   SetStartPoint memory 1536 / SetRepeats memory 0xFFFFFFFF / SetLoopPoints memory 768 3840
//   GetLength memory / GetRepeats memory / GetLoopPoints memory
//   PlaySegmentEx memory / Stop / GetMusicTime (the performance's GetTime) / CloseDown
//   SetMasterTempo 1.5 / SetMasterVolume -2000
//   GetStartTime / GetStartPoint                (of a segment state)
//   Release <kind>, when an object is destroyed: Release DirectMusic, Release Port, Release Buffer,
//       Release LatencyClock, Release Loader, Release Collection default, Release Collection a.dls,
//       Release Instrument default 0x19, Release DownloadedInstrument default 0x19 as 0x80019,
//       Release Performance, Release Segment memory, Release SegmentState
// A failing call is logged like one that succeeds.
class RecordingDirectMusic final : public Tessaloop::Core::Platform::DirectMusic::System {
public:
    // Time on the latency clock, in 100 ns units.
    using TimeSource = std::function<Tessaloop::Core::Platform::DirectMusic::ReferenceTime()>;

    // The default collection holds programs 0 to 127 of bank 0 (patches 0x00
    // to 0x7F) and the standard drum kit (0x80000000); no file exists; the
    // clock stands at 0; the current directory is "/songs"; Initialize
    // reports that it initialised COM.
    RecordingDirectMusic();
    ~RecordingDirectMusic() override;
    RecordingDirectMusic(const RecordingDirectMusic&) = delete;
    RecordingDirectMusic& operator=(const RecordingDirectMusic&) = delete;

    // Setup.

    // Makes every later call named `call` (the first word of its log line:
    // "CreatePort", "PlayBuffer", "SetPatch", ...) fail, or succeed again.
    // A failing call that makes an object returns null; one with a bool
    // result returns false; a failing GetDefaultPort leaves the id alone;
    // Initialize's result is set by SetInitializeResult instead.
    void SetFails(const std::string& call, bool fails = true);
    // What Initialize returns: false as on a thread that COM already
    // initialised in another mode (it then owes no Uninitialize).
    void SetInitializeResult(bool initialized);
    // The patches the default collection holds.
    void SetDefaultCollection(std::vector<uint32_t> patches);
    // A DLS file LoadCollectionFromFile finds, with its patches; paths not
    // given fail to load.
    void AddFile(const std::u16string& path, std::vector<uint32_t> patches);
    void SetCurrentDirectory(const std::u16string& directory);
    // Where every latency clock reads its time. A player test binds it to
    // its virtual clock: [&clock] { return clock.NowNanoseconds() / 100; }.
    // It is called outside the recording's lock.
    void SetClock(TimeSource now);

    // The performance and its segments.

    // What every performance's GetTime reads (0 at first); a segment state
    // keeps the time its PlaySegmentEx read as its start time.
    void SetMusicTime(Tessaloop::Core::Platform::DirectMusic::MusicTime now);
    // What a segment holds when it is loaded. A Standard MIDI File's
    // segment has its length, no repeats and no loop points (a loop end of 0
    // is the segment's end); a test of the position gives it others.
    struct LoadedSegment {
        Tessaloop::Core::Platform::DirectMusic::MusicTime length = 0;
        uint32_t repeats = 0;
        Tessaloop::Core::Platform::DirectMusic::MusicTime loopStart = 0;
        Tessaloop::Core::Platform::DirectMusic::MusicTime loopEnd = 0;
    };
    // For the segments loaded from now on (all 0 at first). A segment then
    // reports what its setters last set (a failing setter changes nothing);
    // its start point starts at 0; a segment state keeps the start point its
    // PlaySegmentEx found.
    void SetLoadedSegment(const LoadedSegment& segment);
    // A Standard MIDI File LoadSegmentFromFile finds; paths not given fail
    // to load. Every memory image with data and a size above 0 loads
    // (SetFails("LoadSegmentFromMemory") refuses them).
    void AddSegmentFile(const std::u16string& path);

    // What happened.

    // Every call so far, in order.
    std::vector<std::string> Calls() const;
    // The calls whose line starts with `prefix` ("PlayBuffer", "Release ").
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    std::size_t CountOf(const std::string& prefix) const;
    void ClearCalls();

    // Every message a port played, in order.
    std::vector<PlayedMessage> PlayedMessages() const;
    std::size_t PlayedMessageCount() const;
    // The played messages from index `first` on.
    std::vector<PlayedMessage> PlayedMessagesSince(std::size_t first) const;
    void ClearPlayedMessages();

    // The instruments the ports hold (downloaded and not unloaded), as
    // their log names ("default 0x19 as 0x80019"), in the order downloaded.
    std::vector<std::string> DownloadedInstruments() const;
    // The memory every LoadSegmentFromMemory was given, in order.
    struct SegmentMemory {
        const uint8_t* data = nullptr;
        int64_t size = 0;
        friend bool operator==(const SegmentMemory&, const SegmentMemory&) = default;
    };
    std::vector<SegmentMemory> SegmentMemories() const;
    // Objects handed out and not yet destroyed.
    int LiveObjects() const;
    // Initialize calls that reported success, less Uninitialize calls.
    int ComInitializations() const;

    // System.
    bool Initialize() override;
    void Uninitialize() override;
    std::unique_ptr<Tessaloop::Core::Platform::DirectMusic::DirectMusic> CreateDirectMusic() override;
    std::unique_ptr<Tessaloop::Core::Platform::DirectMusic::Loader> CreateLoader() override;
    std::unique_ptr<Tessaloop::Core::Platform::DirectMusic::Performance> CreatePerformance() override;
    std::u16string CurrentDirectory() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace TslTest
