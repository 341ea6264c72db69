#pragma once

// The synthesizer-port services the library relies on, one call for each
// DirectMusic call it makes, with the same arguments and the same order of
// use. On Windows they are DirectMusic's COM objects; on Linux the built-in
// synthesizer stands behind them (synth/port/); tests put a recording
// implementation here that checks every call.
//
// Ownership follows COM's reference counting, one reference per owner: an
// object handed out in a std::unique_ptr is one reference, released when the
// pointer is reset. A call that COM marks as failing returns false or null.

#include "platform/FileReader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Tessaloop::Core::Platform::DirectMusic {

// Time on a port's latency clock, in 100 ns units.
using ReferenceTime = int64_t;

// The port parameters a port is created with (DMUS_PORTPARAMS8).
struct PortParams {
    uint32_t size = 0;
    uint32_t validParams = 0;
    uint32_t voices = 0;
    uint32_t channelGroups = 0;
    uint32_t audioChannels = 0;
    uint32_t sampleRate = 0;
    uint32_t effectFlags = 0;
    bool share = false;
    uint32_t features = 0;
};

inline constexpr uint32_t PortParamsVoices = 0x01;
inline constexpr uint32_t PortParamsChannelGroups = 0x02;
inline constexpr uint32_t PortParamsSampleRate = 0x08;
inline constexpr uint32_t PortParamsEffects = 0x20;
inline constexpr uint32_t EffectReverb = 0x01;
inline constexpr uint32_t EffectChorus = 0x02;

// A music buffer's description (DMUS_BUFFERDESC); the format is always the
// default MIDI event format.
struct BufferDesc {
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t bufferBytes = 0;
};

// The bytes one event takes in a music buffer: a 20-byte header and the
// message, rounded up to 8 bytes (DMUS_EVENT_SIZE). A buffer of 128 bytes
// holds one short message (24 bytes) or a system-exclusive message of up to
// 108 bytes.
inline constexpr uint32_t EventHeaderBytes = 20;
constexpr uint32_t EventBytes(uint32_t messageBytes)
{
    return (EventHeaderBytes + messageBytes + 7) & ~7u;
}

// A port's identity (a GUID on Windows).
using PortId = std::array<uint8_t, 16>;

// The current time a message can still be played at, on the port's clock.
class ReferenceClock {
public:
    virtual ~ReferenceClock() = default;
    virtual bool GetTime(ReferenceTime& time) = 0;
};

// An instrument of a collection, not yet downloaded.
class Instrument {
public:
    virtual ~Instrument() = default;
    // The patch the instrument answers to once downloaded.
    virtual bool SetPatch(uint32_t patch) = 0;
};

// An instrument a port holds for playing.
class DownloadedInstrument {
public:
    virtual ~DownloadedInstrument() = default;
};

class Collection {
public:
    virtual ~Collection() = default;
    // The instrument for `patch` (the DirectMusic patch layout: program in
    // bits 0-7, bank LSB 8-15, bank MSB 16-23, bit 31 for drums); null when
    // the collection has none.
    virtual std::unique_ptr<Instrument> GetInstrument(uint32_t patch) = 0;
};

class MusicBuffer {
public:
    virtual ~MusicBuffer() = default;
    // A channel message (status in bits 0-7, data bytes above) for `time`.
    virtual bool PackStructured(ReferenceTime time, uint32_t channelGroup, uint32_t message) = 0;
    // A system-exclusive message, F0 through F7, for `time`. False when it
    // does not fit.
    virtual bool PackUnstructured(ReferenceTime time, uint32_t channelGroup, uint32_t length, const uint8_t* bytes) = 0;
    virtual bool Flush() = 0;
};

class Port {
public:
    virtual ~Port() = default;
    virtual bool Activate(bool active) = 0;
    virtual std::unique_ptr<ReferenceClock> GetLatencyClock() = 0;
    // Plays what the buffer holds, each message at its time.
    virtual bool PlayBuffer(MusicBuffer& buffer) = 0;
    // Downloads `instrument` for the notes lowNote to highNote; null when the
    // port refuses it.
    virtual std::unique_ptr<DownloadedInstrument> DownloadInstrument(Instrument& instrument, uint32_t lowNote,
                                                                     uint32_t highNote) = 0;
    virtual bool UnloadInstrument(DownloadedInstrument& instrument) = 0;
    virtual bool Compact() = 0;
    // Whether what the port plays can no longer be heard: the sound server
    // behind it went away. The original platform's ports do not tell.
    virtual bool OutputLost() const { return false; }
};

// Music time: 768 units per quarter note, at the tempo of the music.
using MusicTime = int32_t;
inline constexpr int32_t MusicTimePerQuarter = 768;
// A segment that repeats until it is stopped.
inline constexpr uint32_t RepeatInfinite = 0xFFFFFFFF;
// The performance's default audio path (DMUS_APATH_SHARED_STEREOPLUSREVERB)
// and its audio features (DMUS_AUDIOF_ALL).
inline constexpr uint32_t AudioPathSharedStereoPlusReverb = 1;
inline constexpr uint32_t AudioFeaturesAll = 0x3F;

class Performance;

// One playing of a segment.
class SegmentState {
public:
    virtual ~SegmentState() = default;
    // The performance's music time at which it started, and the point in the
    // segment it started from.
    virtual bool GetStartTime(MusicTime& time) = 0;
    virtual bool GetStartPoint(MusicTime& point) = 0;
};

// A whole Standard MIDI File as one piece of music.
class Segment {
public:
    virtual ~Segment() = default;
    // SetParam(GUID_StandardMIDIFile, all track groups, 0, 0, none): the
    // segment is played as a Standard MIDI File.
    virtual bool SetStandardMidiFile() = 0;
    virtual bool Download(Performance& performance) = 0;
    virtual bool Unload(Performance& performance) = 0;
    virtual bool SetStartPoint(MusicTime point) = 0;
    virtual bool SetRepeats(uint32_t repeats) = 0;
    virtual bool SetLoopPoints(MusicTime start, MusicTime end) = 0;
    virtual bool GetLength(MusicTime& length) = 0;
    virtual bool GetRepeats(uint32_t& repeats) = 0;
    virtual bool GetLoopPoints(MusicTime& start, MusicTime& end) = 0;
};

class Performance {
public:
    virtual ~Performance() = default;
    // InitAudio with no DirectMusic or DirectSound object given or asked
    // back, `pathType` as the default audio path with `channels` performance
    // channels.
    virtual bool InitAudio(void* window, uint32_t pathType, uint32_t channels, uint32_t features) = 0;
    // PlaySegmentEx(segment, no name, no transition, no flags, at once,
    // state, no source, the default audio path).
    virtual bool PlaySegmentEx(Segment& segment, std::unique_ptr<SegmentState>& state) = 0;
    // Stop(none, none, 0, 0): every segment, at once.
    virtual bool Stop() = 0;
    // The performance's music time now.
    virtual bool GetTime(MusicTime& time) = 0;
    // SetGlobalParam of GUID_PerfMasterTempo (a factor) and of
    // GUID_PerfMasterVolume (hundredths of a decibel).
    virtual bool SetMasterTempo(float factor) = 0;
    virtual bool SetMasterVolume(int32_t hundredthsOfDecibel) = 0;
    virtual bool CloseDown() = 0;
    // Whether what the performance plays can no longer be heard: the sound
    // server behind it went away. The original platform does not tell.
    virtual bool OutputLost() const { return false; }
};

class Loader {
public:
    virtual ~Loader() = default;
    // Where relative paths are looked for.
    virtual bool SetSearchDirectory(const std::u16string& directory) = 0;
    // The default General MIDI collection (GetObject of
    // GUID_DefaultGMCollection); null when there is none.
    virtual std::unique_ptr<Collection> GetDefaultCollection() = 0;
    // A DLS collection from a file (LoadObjectFromFile); null when the file
    // is missing, unreadable or not a collection.
    virtual std::unique_ptr<Collection> LoadCollectionFromFile(const FileName& path) = 0;
    // A segment from a Standard MIDI File in memory (GetObject of the
    // segment class with the memory's address and length; the bytes are
    // read during the call) or in a file (LoadObjectFromFile); null when it
    // cannot be made.
    virtual std::unique_ptr<Segment> LoadSegmentFromMemory(const uint8_t* data, int64_t size) = 0;
    virtual std::unique_ptr<Segment> LoadSegmentFromFile(const FileName& path) = 0;
};

class DirectMusic {
public:
    virtual ~DirectMusic() = default;
    virtual bool SetDirectSound(void* window) = 0;
    virtual bool GetDefaultPort(PortId& port) = 0;
    virtual std::unique_ptr<Port> CreatePort(const PortId& port, const PortParams& params) = 0;
    virtual std::unique_ptr<MusicBuffer> CreateMusicBuffer(const BufferDesc& desc) = 0;
};

// Process-level services: COM's initialisation and the objects' creation.
class System {
public:
    virtual ~System() = default;
    // CoInitializeEx on the calling thread; true when this call initialised
    // COM and so owes one Uninitialize.
    virtual bool Initialize() = 0;
    virtual void Uninitialize() = 0;
    virtual std::unique_ptr<DirectMusic> CreateDirectMusic() = 0;
    virtual std::unique_ptr<Loader> CreateLoader() = 0;
    virtual std::unique_ptr<Performance> CreatePerformance() = 0;
    // The process's current directory (at most 260 characters are used).
    virtual std::u16string CurrentDirectory() = 0;
};

}  // namespace Tessaloop::Core::Platform::DirectMusic
