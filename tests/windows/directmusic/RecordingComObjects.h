#pragma once

#include "platform/directmusic/com/ComDirectMusic.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TslTest {

// DirectMusic's COM objects for tests: real COM objects of our own (counted
// references, QueryInterface) handed out by the CoCreateInstance of Api(),
// each writing every call, with its arguments, to one log in the order made.
// Methods the library has no business calling return E_NOTIMPL and log
// "Unused <method>". Objects are kept until the recording is destroyed, so
// that a Release too many is seen ("OverRelease <object>") instead of
// freeing memory twice.
//
// Every call also has its line in RecordingDirectMusic's words (SeamCalls),
// so that a test can check that the seam and COM see the same calls in the
// same order. COM's own lines (Calls):
//   CoInitializeEx MULTITHREADED / CoUninitialize
//   CoCreateInstance DirectMusic INPROC_SERVER IDirectMusic8     (Loader INPROC_SERVER IDirectMusicLoader8,
//       Performance INPROC IDirectMusicPerformance8; "other" for any other class or interface)
//   GetCurrentDirectoryW 260
//   QueryInterface SegmentState IDirectMusicSegmentState8
//   SetDirectSound dsound=null window=0x1234
//   GetDefaultPort
//   CreatePort port=default DMUS_PORTPARAMS8{size=36 valid=0x2B voices=128 groups=1 audio=0 rate=44100
//       effects=0x3 share=0 features=0} outer=null
//   CreateMusicBuffer DMUS_BUFFERDESC{size=28 flags=0 format=null bytes=128} outer=null
//   Activate TRUE / GetLatencyClock / GetTime (the latency clock's)
//   PackStructured time=100 group=0 message=0x643C90 / PackUnstructured time=100 group=0 length=11 / PlayBuffer /
//   Flush
//   SetSearchDirectory AllTypes /songs clear=0
//   GetObject Collection object=DefaultGM valid=0x3 IDirectMusicCollection8
//   GetObject Segment memory=180 valid=0x402 IDirectMusicSegment8
//   LoadObjectFromFile Collection a.dls IDirectMusicCollection8 / LoadObjectFromFile Segment a.mid IDirectMusicSegment8
//   ReleaseObjectByUnknown Segment memory
//   GetInstrument default 0x19 / SetPatch default 0x19 to 0x80019
//   DownloadInstrument default 0x19 as 0x80019 ranges=1 notes=0-127 / UnloadInstrument ... / Compact
//   InitAudio dm=null ds=null window=null path=1 channels=128 features=0x3F params=null
//   SetParam memory StandardMIDIFile groups=0xFFFFFFFF index=0 time=0 param=null
//   Download memory performance / Unload memory performance
//   SetStartPoint memory 0 / SetRepeats memory 0xFFFFFFFF / SetLoopPoints memory 768 3072
//   GetLength memory / GetRepeats memory / GetLoopPoints memory
//   PlaySegmentEx memory name=null transition=null flags=0 start=0 from=null path=null
//   Stop segment=null state=null time=0 flags=0 / GetTime rt=null (the performance's) / CloseDown
//   SetGlobalParam MasterTempo float=1.5 size=4 / SetGlobalParam MasterVolume long=-2000 size=4
//   GetStartTime / GetStartPoint (of the segment state)
//   Release <object> when the last reference goes: Release DirectMusic, Release Port, Release Buffer,
//       Release LatencyClock, Release Loader, Release Collection default, Release Instrument default 0x19,
//       Release DownloadedInstrument default 0x19 as 0x80019, Release Performance, Release Segment memory,
//       Release SegmentState
// Objects are named as RecordingDirectMusic names them: a segment by what it
// was loaded from ("memory", or the file's path).
class RecordingCom {
public:
    // The default collection holds programs 0 to 127 of bank 0 and the
    // standard drum kit; no file exists; CoInitializeEx answers S_OK; the
    // current directory is "/songs"; the clocks stand at 0.
    RecordingCom();
    ~RecordingCom();
    RecordingCom(const RecordingCom&) = delete;
    RecordingCom& operator=(const RecordingCom&) = delete;

    // The process functions, reaching this recording. Plain function
    // pointers carry no object: they reach the recording made last, so only
    // one may exist at a time.
    Tessaloop::Core::Platform::DirectMusic::ComApi Api() const;

    // Makes every later call named `call` (the first word of its line:
    // "CreatePort", "GetObject", "CoCreateInstance", ...) fail with E_FAIL.
    void SetFails(const std::string& call, bool fails = true);
    // What CoInitializeEx answers (S_OK, S_FALSE, RPC_E_CHANGED_MODE, ...).
    void SetCoInitializeResult(long result);
    void SetWorkingDirectory(const std::u16string& directory);
    void AddFile(const std::u16string& path, std::vector<uint32_t> patches);
    void AddSegmentFile(const std::u16string& path);
    // Where every latency clock reads its time (100 ns units).
    void SetClock(std::function<int64_t()> now);
    // What a loaded segment's GetLength answers.
    void SetSegmentLength(int32_t length);

    std::vector<std::string> Calls() const;
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    std::size_t CountOf(const std::string& prefix) const;
    // The calls in RecordingDirectMusic's words; calls the seam does not
    // make itself (QueryInterface, ReleaseObjectByUnknown) are left out.
    std::vector<std::string> SeamCalls() const;
    void ClearCalls();

    // Objects with references left.
    int LiveObjects() const;
    // CoInitializeEx calls that COM counted, less CoUninitialize calls.
    int ComInitializations() const;
    // The bytes every segment read from memory was given, as the loader saw
    // them when it read them and again now (alive, through the pointer it
    // was given, while its segment lives).
    struct SegmentMemory {
        std::vector<uint8_t> read;
        const uint8_t* address = nullptr;
    };
    std::vector<SegmentMemory> SegmentMemories() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace TslTest
