#include "ComDirectMusic.h"

#include <windows.h>

#include <dmusici.h>
#include <objbase.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Every GUID used here (the DirectMusic classes and interfaces,
// GUID_StandardMIDIFile, GUID_PerfMasterTempo, GUID_PerfMasterVolume,
// GUID_DefaultGMCollection, GUID_DirectMusicAllTypes) is defined by dxguid,
// GUID_NULL by uuid: the build links both.

namespace Tessaloop::Core::Platform::DirectMusic {
namespace {

static_assert(std::is_same_v<ComApi::CoInitializeExFunction, decltype(&::CoInitializeEx)>);
static_assert(std::is_same_v<ComApi::CoUninitializeFunction, decltype(&::CoUninitialize)>);
static_assert(std::is_same_v<ComApi::CoCreateInstanceFunction, decltype(&::CoCreateInstance)>);
static_assert(std::is_same_v<ComApi::GetCurrentDirectoryWFunction, decltype(&::GetCurrentDirectoryW)>);

// The structures DirectMusic checks the size of; the port's caller gives the
// sizes it expects.
static_assert(sizeof(DMUS_PORTPARAMS8) == 36);
static_assert(sizeof(DMUS_BUFFERDESC) == 28);
static_assert(sizeof(PortId) == sizeof(GUID));
static_assert(sizeof(wchar_t) == sizeof(char16_t));
// The master tempo and volume travel as 4-byte values.
static_assert(sizeof(float) == 4 && sizeof(LONG) == 4);

// GetCurrentDirectoryW's buffer (MAX_PATH characters).
constexpr DWORD DirectoryBufferLength = MAX_PATH;

// Every track group of a segment.
constexpr DWORD AllTrackGroups = 0xFFFFFFFF;

// One reference to a COM object, released when the holder is destroyed.
template <class Interface> class ComRef {
public:
    ComRef() = default;
    // Takes over the reference `object` carries.
    explicit ComRef(Interface* object) : object_(object) {}
    ~ComRef() { Reset(); }
    ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    Interface* Get() const { return object_; }
    Interface* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Where a call that hands out an object writes it; what was held is
    // released first.
    Interface** Out()
    {
        Reset();
        return &object_;
    }
    // The same, for the calls that take an untyped `void**`.
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }

private:
    void Reset()
    {
        if (object_ != nullptr) {
            std::exchange(object_, nullptr)->Release();
        }
    }

    Interface* object_ = nullptr;
};

// A call that made an object: it succeeded and really handed one out.
template <class Interface> bool Made(HRESULT result, const ComRef<Interface>& object)
{
    return SUCCEEDED(result) && object;
}

std::wstring Wide(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

GUID ToGuid(const PortId& id)
{
    GUID guid;
    std::memcpy(&guid, id.data(), sizeof guid);
    return guid;
}

class ComReferenceClock final : public ReferenceClock {
public:
    explicit ComReferenceClock(ComRef<IReferenceClock> clock) : clock_(std::move(clock)) {}

    bool GetTime(ReferenceTime& time) override
    {
        REFERENCE_TIME now = 0;
        if (FAILED(clock_->GetTime(&now))) {
            return false;
        }
        time = now;
        return true;
    }

private:
    ComRef<IReferenceClock> clock_;
};

class ComInstrument final : public Instrument {
public:
    explicit ComInstrument(ComRef<IDirectMusicInstrument8> instrument) : instrument_(std::move(instrument)) {}

    bool SetPatch(uint32_t patch) override { return SUCCEEDED(instrument_->SetPatch(patch)); }

    IDirectMusicInstrument8* Com() const { return instrument_.Get(); }

private:
    ComRef<IDirectMusicInstrument8> instrument_;
};

class ComDownloadedInstrument final : public DownloadedInstrument {
public:
    explicit ComDownloadedInstrument(ComRef<IDirectMusicDownloadedInstrument8> instrument)
        : instrument_(std::move(instrument))
    {
    }

    IDirectMusicDownloadedInstrument8* Com() const { return instrument_.Get(); }

private:
    ComRef<IDirectMusicDownloadedInstrument8> instrument_;
};

class ComCollection final : public Collection {
public:
    explicit ComCollection(ComRef<IDirectMusicCollection8> collection) : collection_(std::move(collection)) {}

    std::unique_ptr<Instrument> GetInstrument(uint32_t patch) override
    {
        ComRef<IDirectMusicInstrument8> instrument;
        if (!Made(collection_->GetInstrument(patch, instrument.Out()), instrument)) {
            return nullptr;
        }
        return std::make_unique<ComInstrument>(std::move(instrument));
    }

private:
    ComRef<IDirectMusicCollection8> collection_;
};

class ComMusicBuffer final : public MusicBuffer {
public:
    explicit ComMusicBuffer(ComRef<IDirectMusicBuffer8> buffer) : buffer_(std::move(buffer)) {}

    bool PackStructured(ReferenceTime time, uint32_t channelGroup, uint32_t message) override
    {
        return SUCCEEDED(buffer_->PackStructured(time, channelGroup, message));
    }

    bool PackUnstructured(ReferenceTime time, uint32_t channelGroup, uint32_t length, const uint8_t* bytes) override
    {
        // DirectMusic only copies the bytes; its parameter is not const.
        return SUCCEEDED(buffer_->PackUnstructured(time, channelGroup, length, const_cast<BYTE*>(bytes)));
    }

    bool Flush() override { return SUCCEEDED(buffer_->Flush()); }

    IDirectMusicBuffer8* Com() const { return buffer_.Get(); }

private:
    ComRef<IDirectMusicBuffer8> buffer_;
};

// The objects a port is handed back were made by the same system (the seam
// never mixes implementations), so each is one of the classes above: the
// casts below reach its COM object. A foreign object is refused.
class ComPort final : public Port {
public:
    explicit ComPort(ComRef<IDirectMusicPort8> port) : port_(std::move(port)) {}

    bool Activate(bool active) override { return SUCCEEDED(port_->Activate(active ? TRUE : FALSE)); }

    std::unique_ptr<ReferenceClock> GetLatencyClock() override
    {
        ComRef<IReferenceClock> clock;
        if (!Made(port_->GetLatencyClock(clock.Out()), clock)) {
            return nullptr;
        }
        return std::make_unique<ComReferenceClock>(std::move(clock));
    }

    bool PlayBuffer(MusicBuffer& buffer) override
    {
        auto* const own = dynamic_cast<ComMusicBuffer*>(&buffer);
        return own != nullptr && SUCCEEDED(port_->PlayBuffer(own->Com()));
    }

    std::unique_ptr<DownloadedInstrument> DownloadInstrument(Instrument& instrument, uint32_t lowNote,
                                                             uint32_t highNote) override
    {
        auto* const own = dynamic_cast<ComInstrument*>(&instrument);
        if (own == nullptr) {
            return nullptr;
        }
        DMUS_NOTERANGE range{};
        range.dwLowNote = lowNote;
        range.dwHighNote = highNote;
        ComRef<IDirectMusicDownloadedInstrument8> downloaded;
        if (!Made(port_->DownloadInstrument(own->Com(), downloaded.Out(), &range, 1), downloaded)) {
            return nullptr;
        }
        return std::make_unique<ComDownloadedInstrument>(std::move(downloaded));
    }

    bool UnloadInstrument(DownloadedInstrument& instrument) override
    {
        auto* const own = dynamic_cast<ComDownloadedInstrument*>(&instrument);
        return own != nullptr && SUCCEEDED(port_->UnloadInstrument(own->Com()));
    }

    bool Compact() override { return SUCCEEDED(port_->Compact()); }

private:
    ComRef<IDirectMusicPort8> port_;
};

class ComDirectMusicObject final : public DirectMusic {
public:
    explicit ComDirectMusicObject(ComRef<IDirectMusic8> directMusic) : directMusic_(std::move(directMusic)) {}

    bool SetDirectSound(void* window) override
    {
        // No DirectSound object: DirectMusic makes its own, bound to `window`.
        return SUCCEEDED(directMusic_->SetDirectSound(nullptr, static_cast<HWND>(window)));
    }

    bool GetDefaultPort(PortId& port) override
    {
        GUID guid{};
        if (FAILED(directMusic_->GetDefaultPort(&guid))) {
            return false;
        }
        std::memcpy(port.data(), &guid, sizeof guid);
        return true;
    }

    std::unique_ptr<Port> CreatePort(const PortId& port, const PortParams& params) override
    {
        DMUS_PORTPARAMS8 portParams{};
        portParams.dwSize = params.size;
        portParams.dwValidParams = params.validParams;
        portParams.dwVoices = params.voices;
        portParams.dwChannelGroups = params.channelGroups;
        portParams.dwAudioChannels = params.audioChannels;
        portParams.dwSampleRate = params.sampleRate;
        portParams.dwEffectFlags = params.effectFlags;
        portParams.fShare = params.share ? TRUE : FALSE;
        portParams.dwFeatures = params.features;
        const GUID guid = ToGuid(port);
        // IDirectMusicPort8 is IDirectMusicPort itself (the same interface
        // id): the port CreatePort gives needs no QueryInterface.
        ComRef<IDirectMusicPort8> made;
        if (!Made(directMusic_->CreatePort(guid, &portParams, made.Out(), nullptr), made)) {
            return nullptr;
        }
        return std::make_unique<ComPort>(std::move(made));
    }

    std::unique_ptr<MusicBuffer> CreateMusicBuffer(const BufferDesc& desc) override
    {
        DMUS_BUFFERDESC bufferDesc{};
        bufferDesc.dwSize = desc.size;
        bufferDesc.dwFlags = desc.flags;
        // GUID_NULL: the default format, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC.
        bufferDesc.guidBufferFormat = GUID_NULL;
        bufferDesc.cbBuffer = desc.bufferBytes;
        ComRef<IDirectMusicBuffer8> buffer;
        if (!Made(directMusic_->CreateMusicBuffer(&bufferDesc, buffer.Out(), nullptr), buffer)) {
            return nullptr;
        }
        return std::make_unique<ComMusicBuffer>(std::move(buffer));
    }

private:
    ComRef<IDirectMusic8> directMusic_;
};

class ComSegmentState final : public SegmentState {
public:
    explicit ComSegmentState(ComRef<IDirectMusicSegmentState8> state) : state_(std::move(state)) {}

    bool GetStartTime(MusicTime& time) override
    {
        MUSIC_TIME value = 0;
        if (FAILED(state_->GetStartTime(&value))) {
            return false;
        }
        time = value;
        return true;
    }

    bool GetStartPoint(MusicTime& point) override
    {
        MUSIC_TIME value = 0;
        if (FAILED(state_->GetStartPoint(&value))) {
            return false;
        }
        point = value;
        return true;
    }

private:
    ComRef<IDirectMusicSegmentState8> state_;
};

class ComPerformance;

class ComSegment final : public Segment {
public:
    // `image` is the memory the segment was read from, kept for as long as
    // the segment lives (empty for a segment read from a file).
    ComSegment(ComRef<IDirectMusicSegment8> segment, std::vector<uint8_t> image)
        : image_(std::move(image)), segment_(std::move(segment))
    {
    }

    bool SetStandardMidiFile() override
    {
        return SUCCEEDED(segment_->SetParam(GUID_StandardMIDIFile, AllTrackGroups, 0, 0, nullptr));
    }
    bool Download(Performance& performance) override;
    bool Unload(Performance& performance) override;
    bool SetStartPoint(MusicTime point) override { return SUCCEEDED(segment_->SetStartPoint(point)); }
    bool SetRepeats(uint32_t repeats) override { return SUCCEEDED(segment_->SetRepeats(repeats)); }
    bool SetLoopPoints(MusicTime start, MusicTime end) override
    {
        return SUCCEEDED(segment_->SetLoopPoints(start, end));
    }

    bool GetLength(MusicTime& length) override
    {
        MUSIC_TIME value = 0;
        if (FAILED(segment_->GetLength(&value))) {
            return false;
        }
        length = value;
        return true;
    }

    bool GetRepeats(uint32_t& repeats) override
    {
        DWORD value = 0;
        if (FAILED(segment_->GetRepeats(&value))) {
            return false;
        }
        repeats = value;
        return true;
    }

    bool GetLoopPoints(MusicTime& start, MusicTime& end) override
    {
        MUSIC_TIME first = 0;
        MUSIC_TIME last = 0;
        if (FAILED(segment_->GetLoopPoints(&first, &last))) {
            return false;
        }
        start = first;
        end = last;
        return true;
    }

    IDirectMusicSegment8* Com() const { return segment_.Get(); }

private:
    // Declared first, so that it outlives the segment's reference.
    std::vector<uint8_t> image_;
    ComRef<IDirectMusicSegment8> segment_;
};

class ComPerformance final : public Performance {
public:
    explicit ComPerformance(ComRef<IDirectMusicPerformance8> performance) : performance_(std::move(performance)) {}

    bool InitAudio(void* window, uint32_t pathType, uint32_t channels, uint32_t features) override
    {
        return SUCCEEDED(performance_->InitAudio(nullptr, nullptr, static_cast<HWND>(window), pathType, channels,
                                                 features, nullptr));
    }

    bool PlaySegmentEx(Segment& segment, std::unique_ptr<SegmentState>& state) override
    {
        auto* const own = dynamic_cast<ComSegment*>(&segment);
        if (own == nullptr) {
            return false;
        }
        ComRef<IDirectMusicSegmentState> played;
        if (FAILED(performance_->PlaySegmentEx(own->Com(), nullptr, nullptr, 0, 0, played.Out(), nullptr, nullptr))) {
            return false;
        }
        // The segment plays; its state answers the position, through the
        // interface that tells where it started. A state that does not come
        // (or lacks it) leaves the position unknown, not the playing.
        ComRef<IDirectMusicSegmentState8> state8;
        if (played && SUCCEEDED(played->QueryInterface(IID_IDirectMusicSegmentState8, state8.OutVoid())) && state8) {
            state = std::make_unique<ComSegmentState>(std::move(state8));
        } else {
            state.reset();
        }
        return true;
    }

    bool Stop() override { return SUCCEEDED(performance_->Stop(nullptr, nullptr, 0, 0)); }

    bool GetTime(MusicTime& time) override
    {
        MUSIC_TIME now = 0;
        if (FAILED(performance_->GetTime(nullptr, &now))) {
            return false;
        }
        time = now;
        return true;
    }

    bool SetMasterTempo(float factor) override
    {
        return SUCCEEDED(performance_->SetGlobalParam(GUID_PerfMasterTempo, &factor, sizeof factor));
    }

    bool SetMasterVolume(int32_t hundredthsOfDecibel) override
    {
        LONG volume = hundredthsOfDecibel;
        return SUCCEEDED(performance_->SetGlobalParam(GUID_PerfMasterVolume, &volume, sizeof volume));
    }

    bool CloseDown() override { return SUCCEEDED(performance_->CloseDown()); }

    IDirectMusicPerformance8* Com() const { return performance_.Get(); }

private:
    ComRef<IDirectMusicPerformance8> performance_;
};

// The performance a segment is given was made by the same system.
bool ComSegment::Download(Performance& performance)
{
    auto* const own = dynamic_cast<ComPerformance*>(&performance);
    return own != nullptr && SUCCEEDED(segment_->Download(own->Com()));
}

bool ComSegment::Unload(Performance& performance)
{
    auto* const own = dynamic_cast<ComPerformance*>(&performance);
    return own != nullptr && SUCCEEDED(segment_->Unload(own->Com()));
}

class ComLoader final : public Loader {
public:
    explicit ComLoader(ComRef<IDirectMusicLoader8> loader) : loader_(std::move(loader)) {}

    bool SetSearchDirectory(const std::u16string& directory) override
    {
        std::wstring path = Wide(directory);
        return SUCCEEDED(loader_->SetSearchDirectory(GUID_DirectMusicAllTypes, path.data(), FALSE));
    }

    std::unique_ptr<Collection> GetDefaultCollection() override
    {
        DMUS_OBJECTDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwValidData = DMUS_OBJ_OBJECT | DMUS_OBJ_CLASS;
        desc.guidClass = CLSID_DirectMusicCollection;
        desc.guidObject = GUID_DefaultGMCollection;
        ComRef<IDirectMusicCollection8> collection;
        if (!Made(loader_->GetObject(&desc, IID_IDirectMusicCollection8, collection.OutVoid()), collection)) {
            return nullptr;
        }
        return std::make_unique<ComCollection>(std::move(collection));
    }

    std::unique_ptr<Collection> LoadCollectionFromFile(const FileName& name) override
    {
        std::wstring file = Wide(name.text);
        ComRef<IDirectMusicCollection8> collection;
        if (!Made(loader_->LoadObjectFromFile(CLSID_DirectMusicCollection, IID_IDirectMusicCollection8, file.data(),
                                              collection.OutVoid()),
                  collection)) {
            return nullptr;
        }
        return std::make_unique<ComCollection>(std::move(collection));
    }

    std::unique_ptr<Segment> LoadSegmentFromMemory(const uint8_t* data, int64_t size) override
    {
        if (data == nullptr || size <= 0) {
            return nullptr;
        }
        // The loader does not copy the memory: its cache keeps the address
        // in the object's description. The segment gets a copy of its own,
        // kept while it lives, so the caller's bytes are done with when this
        // call returns; and the cache lets the object go at once, so that it
        // never hands this segment out again for another image at the same
        // address, nor keeps the copy's address past the segment.
        std::vector<uint8_t> image(data, data + size);
        DMUS_OBJECTDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
        desc.guidClass = CLSID_DirectMusicSegment;
        desc.pbMemData = image.data();
        desc.llMemLength = size;
        ComRef<IDirectMusicSegment8> segment;
        if (!Made(loader_->GetObject(&desc, IID_IDirectMusicSegment8, segment.OutVoid()), segment)) {
            return nullptr;
        }
        // S_FALSE when the loader did not cache it: either way it is not
        // cached now.
        static_cast<void>(loader_->ReleaseObjectByUnknown(segment.Get()));
        return std::make_unique<ComSegment>(std::move(segment), std::move(image));
    }

    std::unique_ptr<Segment> LoadSegmentFromFile(const FileName& name) override
    {
        std::wstring file = Wide(name.text);
        ComRef<IDirectMusicSegment8> segment;
        if (!Made(loader_->LoadObjectFromFile(CLSID_DirectMusicSegment, IID_IDirectMusicSegment8, file.data(),
                                              segment.OutVoid()),
                  segment)) {
            return nullptr;
        }
        return std::make_unique<ComSegment>(std::move(segment), std::vector<uint8_t>());
    }

private:
    ComRef<IDirectMusicLoader8> loader_;
};

class ComSystem final : public System {
public:
    explicit ComSystem(const ComApi& api) : api_(api)
    {
        if (api_.coInitializeEx == nullptr) {
            api_.coInitializeEx = &::CoInitializeEx;
        }
        if (api_.coUninitialize == nullptr) {
            api_.coUninitialize = &::CoUninitialize;
        }
        if (api_.coCreateInstance == nullptr) {
            api_.coCreateInstance = &::CoCreateInstance;
        }
        if (api_.getCurrentDirectoryW == nullptr) {
            api_.getCurrentDirectoryW = &::GetCurrentDirectoryW;
        }
    }

    bool Initialize() override
    {
        const HRESULT result = api_.coInitializeEx(nullptr, COINIT_MULTITHREADED);
        // COM counts every CoInitializeEx that succeeds, S_FALSE (the thread
        // was already initialised in the same apartment) as much as S_OK:
        // each owes one CoUninitialize. RPC_E_CHANGED_MODE (the thread is in
        // another apartment) and any other failure did not count, and an
        // Uninitialize for it would undo somebody else's.
        return result == S_OK || result == S_FALSE;
    }

    void Uninitialize() override { api_.coUninitialize(); }

    std::unique_ptr<DirectMusic> CreateDirectMusic() override
    {
        ComRef<IDirectMusic8> directMusic;
        if (!Made(api_.coCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectMusic8,
                                        directMusic.OutVoid()),
                  directMusic)) {
            return nullptr;
        }
        return std::make_unique<ComDirectMusicObject>(std::move(directMusic));
    }

    std::unique_ptr<Loader> CreateLoader() override
    {
        ComRef<IDirectMusicLoader8> loader;
        if (!Made(api_.coCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectMusicLoader8,
                                        loader.OutVoid()),
                  loader)) {
            return nullptr;
        }
        return std::make_unique<ComLoader>(std::move(loader));
    }

    std::unique_ptr<Performance> CreatePerformance() override
    {
        ComRef<IDirectMusicPerformance8> performance;
        if (!Made(api_.coCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                                        IID_IDirectMusicPerformance8, performance.OutVoid()),
                  performance)) {
            return nullptr;
        }
        return std::make_unique<ComPerformance>(std::move(performance));
    }

    std::u16string CurrentDirectory() override
    {
        wchar_t buffer[DirectoryBufferLength] = {};
        // The length written, without its terminating null; 0 on failure, or
        // the length needed (null included) when the buffer is too small, in
        // which case nothing was written.
        const DWORD length = api_.getCurrentDirectoryW(DirectoryBufferLength, buffer);
        if (length == 0 || length >= DirectoryBufferLength) {
            return std::u16string();
        }
        return std::u16string(buffer, buffer + length);
    }

private:
    ComApi api_;
};

}  // namespace

std::shared_ptr<System> CreateComSystem(const ComApi& api)
{
    return std::make_shared<ComSystem>(api);
}

}  // namespace Tessaloop::Core::Platform::DirectMusic
