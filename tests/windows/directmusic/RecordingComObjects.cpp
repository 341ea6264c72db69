/*
 * Plays the part of COM and DirectMusic for the tests: objects that make no sound but log the
 * calls they get, in one shared State. Control enters through the function pointers of
 * RecordingCom::Api, which find the State through a single global pointer; FakeCoCreateInstance
 * makes the root objects, and their methods make the rest. A log entry has two wordings, the full
 * COM call and the seam's own, so one run can be compared with either. State::Call writes the
 * entry and decides by the call's name whether it fails. State owns the objects until it is
 * destroyed, so one whose count has reached zero can still log a further release. The mutex is not
 * recursive: nothing that holds it may use State::Call, Make or the reference counting.
 */
#include "RecordingComObjects.h"

#include <windows.h>

#include <dmusici.h>
#include <objbase.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace TslTest {

namespace {

// The id GetDefaultPort gives (the software synthesizer's class id).
const GUID DefaultPort = CLSID_DirectMusicSynth;

std::string Hex(uint64_t value)
{
    // The longest text, 0x with sixteen digits and the terminator, takes 19 characters. The digits
    // are upper case without leading zeros, as in 0x80019.
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

// The tests expect "null" where nothing is to be passed. Another pointer logs its address, which
// differs from run to run and cannot be matched by a fixed line.
std::string Pointer(const void* pointer)
{
    return pointer == nullptr ? "null" : Hex(reinterpret_cast<uintptr_t>(pointer));
}

// File names in the tests are ASCII.
std::string Narrow(const wchar_t* text)
{
    std::string out;
    // A null text gives an empty string. The cast keeps the low byte, which is enough for ASCII
    // alone.
    for (; text != nullptr && *text != 0; ++text) {
        out += static_cast<char>(*text);
    }
    return out;
}

// An id without a row here logs as "other", so a test that expects an interface by name fails when
// a different one is asked for.
std::string InterfaceName(REFIID iid)
{
    if (iid == IID_IDirectMusic8)
        return "IDirectMusic8";
    if (iid == IID_IDirectMusicLoader8)
        return "IDirectMusicLoader8";
    if (iid == IID_IDirectMusicPerformance8)
        return "IDirectMusicPerformance8";
    if (iid == IID_IDirectMusicCollection8)
        return "IDirectMusicCollection8";
    if (iid == IID_IDirectMusicSegment8)
        return "IDirectMusicSegment8";
    if (iid == IID_IDirectMusicSegmentState8)
        return "IDirectMusicSegmentState8";
    if (iid == IID_IUnknown)
        return "IUnknown";
    return "other";
}

std::string ClassName(REFCLSID id)
{
    if (id == CLSID_DirectMusic)
        return "DirectMusic";
    if (id == CLSID_DirectMusicLoader)
        return "Loader";
    if (id == CLSID_DirectMusicPerformance)
        return "Performance";
    if (id == CLSID_DirectMusicCollection)
        return "Collection";
    if (id == CLSID_DirectMusicSegment)
        return "Segment";
    return "other";
}

// Compares whole values instead of testing bits, because CLSCTX_INPROC contains the
// CLSCTX_INPROC_SERVER bit and the log has to tell the two apart.
std::string ContextName(DWORD context)
{
    if (context == CLSCTX_INPROC_SERVER)
        return "INPROC_SERVER";
    if (context == CLSCTX_INPROC)
        return "INPROC";
    return Hex(context);
}

std::vector<uint32_t> DefaultGmPatches()
{
    std::vector<uint32_t> patches;
    // In bank 0 the patch is the program number itself, 0 to 127.
    for (uint32_t program = 0; program < 128; ++program) {
        patches.push_back(program);
    }
    // The drum kit: DirectMusic marks drums with the top bit of the patch. It brings the
    // collection to 129 patches.
    patches.push_back(0x80000000);
    return patches;
}

// State holds pointers to this class before it is defined. That works because a State is created
// and destroyed only further down, where the class is complete.
class ObjectBase;

}  // namespace

// What the fakes and the RecordingCom methods share: the log, the answers to give, and the objects
// made. The mutex guards its fields, since calls may come from a player's thread while a test
// reads the log.
struct RecordingCom::State {
    mutable std::mutex mutex;
    struct Line {
        // The call with its arguments, as Calls gives it; its first word is the name SetFails goes
        // by.
        std::string com;
        std::string seam;  // empty: not a call of the seam's own
    };
    std::vector<Line> calls;
    // Names of the calls that are to fail, such as "CreatePort". A name covers each class that has
    // such a call.
    std::set<std::string> failing;
    // What CoInitializeEx returns. It also decides whether the call is counted in
    // comInitializations.
    HRESULT coInitializeResult = S_OK;
    std::u16string currentDirectory = u"/songs";
    // The patches a default collection gets when it is made; a collection takes its own copy.
    std::vector<uint32_t> defaultPatches = DefaultGmPatches();
    // The collection files that can be opened, by exact path, with the patches each one holds.
    std::map<std::u16string, std::vector<uint32_t>> files;
    // Segment files need no content: a segment loaded from one gets segmentLength.
    std::set<std::u16string> segmentFiles;
    // Gives the time in units of 100 ns. While it is empty, the latency clock reads 0.
    std::function<int64_t()> clock;
    // Copied into a segment when it is made, so a later change leaves existing segments as they
    // are.
    int32_t segmentLength = 0;
    // The performance's position, also noted as the start time of a segment state. It stays 0
    // throughout.
    int32_t musicTime = 0;
    // Counted CoInitializeEx calls less CoUninitialize calls: 0 when balanced, below 0 when one
    // was undone that was not owed.
    int comInitializations = 0;
    std::vector<RecordingCom::SegmentMemory> segmentMemories;
    // Objects are added and not removed, even at a count of zero, so their names and counts stay
    // readable for the checks at the end.
    std::vector<std::unique_ptr<ObjectBase>> objects;

    // Logs the call; S_OK, or E_FAIL when it is to fail.
    HRESULT Call(std::string com, std::string seam)
    {
        std::lock_guard lock(mutex);
        // The name is the text up to the first space: "GetObject Segment memory=..." gives
        // "GetObject". Without a space, as in "Compact", find gives npos and the whole line is the
        // name. It has to be read here, before the next line moves com away.
        const bool fails = failing.count(com.substr(0, com.find(' '))) != 0;
        // A call that is made to fail is logged like any other, so a test still sees that it was
        // tried.
        calls.push_back({std::move(com), std::move(seam)});
        return fails ? E_FAIL : S_OK;
    }
    // A call whose COM line says it all in the seam's words too.
    HRESULT Call(const std::string& line) { return Call(line, line); }
};

namespace {

using State = RecordingCom::State;

// The recording the process functions reach (see RecordingCom::Api).
State* current = nullptr;

// The reference count and the name behind the fakes. It is not a template, so State can own
// objects of different interfaces through one pointer type and delete them through the virtual
// destructor.
class ObjectBase {
public:
    ObjectBase(State& state, std::string name) : state_(state), name_(std::move(name)) {}
    virtual ~ObjectBase() = default;
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    // Not logged: a test sees references only through the release that ends them, and through
    // LiveObjects.
    ULONG AddRefOne()
    {
        std::lock_guard lock(state_.mutex);
        return static_cast<ULONG>(++refs_);
    }
    // Logs only the release that takes the count to 0. A segment state held twice after
    // QueryInterface goes from 2 to 1 silently and then logs "Release SegmentState". It writes to
    // the log directly because Call would lock the mutex that is held here.
    ULONG ReleaseOne()
    {
        std::lock_guard lock(state_.mutex);
        // A release too many leaves the count at 0 and is logged under a name of its own, which
        // the tests look for when they tear down.
        if (refs_ == 0) {
            state_.calls.push_back({"OverRelease " + name_, "OverRelease " + name_});
            return 0;
        }
        if (--refs_ == 0) {
            state_.calls.push_back({"Release " + name_, "Release " + name_});
        }
        return static_cast<ULONG>(refs_);
    }
    // Takes no lock of its own; LiveObjects calls it with the mutex held.
    bool Live() const { return refs_ > 0; }
    const std::string& Name() const { return name_; }
    State& state() const { return state_; }

protected:
    // For the interface methods that the services are not expected to call. The line starts with
    // "Unused", which the fixture checks for, and has no seam wording, so the seam's log stays as
    // it was.
    HRESULT Unused(const char* method)
    {
        // The result is dropped on purpose: the answer is E_NOTIMPL whether or not the name is set
        // to fail.
        static_cast<void>(state_.Call(std::string("Unused ") + method, ""));
        return E_NOTIMPL;
    }

private:
    State& state_;
    std::string name_;
    // A new object starts with the reference that belongs to whoever asked for it, so there is no
    // AddRef after making one.
    LONG refs_ = 1;
};

// One COM object of interface `Interface`, answering QueryInterface for
// IUnknown and the interface ids given. COM objects are never deleted
// through an interface (the interfaces have no destructor): the warning
// about their non-virtual destructors does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface> class Fake : public Interface, public ObjectBase {
public:
    // The ids are kept as pointers, so they have to point to constants that outlive the object, as
    // the IID_ ones do.
    Fake(State& state, std::string name, std::vector<const IID*> ids)
        : ObjectBase(state, std::move(name)), ids_(std::move(ids))
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // Logged for COM only, and the result of Call is not used: whether the query succeeds
        // depends on the id alone.
        state().Call("QueryInterface " + Name() + " " + InterfaceName(iid), "");
        // Interface may extend an older one, as IDirectMusicSegment8 does IDirectMusicSegment. One
        // pointer serves both, so a fake can list both ids.
        const bool known =
            iid == IID_IUnknown || std::any_of(ids_.begin(), ids_.end(), [&](const IID* id) { return *id == iid; });
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The pointer handed out carries its own reference. The cast after it picks the interface
        // base: the object has two bases, and a caller reading the void pointer needs the address
        // of that one.
        AddRefOne();
        *object = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefOne(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseOne(); }

private:
    std::vector<const IID*> ids_;
};
#pragma GCC diagnostic pop

// Makes an object owned by the recording, with one reference for the caller.
template <class Object, class... Args> Object* Make(State& state, Args&&... args)
{
    // The object is built before the lock is taken. Its plain address is kept first, because the
    // move into the list empties the unique_ptr.
    auto object = std::make_unique<Object>(state, std::forward<Args>(args)...);
    Object* made = object.get();
    // Taken here, so Make must not be called while the mutex is held. Callers that need a field of
    // State copy it under the lock and release it before they come here.
    std::lock_guard lock(state.mutex);
    state.objects.push_back(std::move(object));
    return made;
}

// Which object of ours a COM pointer is, for the log.
template <class Object, class Interface> Object* Own(Interface* object)
{
    // Gives null for a null pointer and for an object that is not this fake; callers log that as
    // "foreign" instead of failing.
    return dynamic_cast<Object*>(object);
}

// The clock a port hands out. It keeps no time itself and asks the function set with SetClock at
// each reading.
class FakeClock final : public Fake<IReferenceClock> {
public:
    explicit FakeClock(State& state) : Fake(state, "LatencyClock", {&IID_IReferenceClock}) {}
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override
    {
        const HRESULT result = state().Call("GetTime");
        // The function is copied under the lock and called outside it, so the test's code never
        // runs with the mutex held.
        std::function<int64_t()> now;
        {
            std::lock_guard lock(state().mutex);
            now = state().clock;
        }
        *time = now ? now() : 0;
        // The time is written even when the call is set to fail.
        return result;
    }
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD*) override
    {
        return Unused("AdviseTime");
    }
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD*) override
    {
        return Unused("AdvisePeriodic");
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return Unused("Unadvise"); }
};

// Remembers two patches: the one it was found under, which names it in the log, and the one it
// answers to now. After SetPatch(0x9001A) the default's program 26 reads "default 0x1A as
// 0x9001A".
class FakeInstrument final : public Fake<IDirectMusicInstrument> {
public:
    FakeInstrument(State& state, std::string collection, DWORD patch)
        : Fake(state, "Instrument " + collection + " " + Hex(patch), {&IID_IDirectMusicInstrument}),
          origin_(collection + " " + Hex(patch)), patch_(patch)
    {
    }
    HRESULT STDMETHODCALLTYPE SetPatch(DWORD patch) override
    {
        // Named by the patch it was found under, so a second relabelling would still show the
        // first origin.
        const std::string line = "SetPatch " + origin_ + " to " + Hex(patch);
        const HRESULT result = state().Call(line);
        // A failed SetPatch leaves the old patch, and a later download shows it in its label.
        if (SUCCEEDED(result)) {
            patch_ = patch;
        }
        return result;
    }
    std::string Label() const { return origin_ + " as " + Hex(patch_); }
    HRESULT STDMETHODCALLTYPE GetPatch(DWORD*) override { return Unused("GetPatch"); }

private:
    std::string origin_;
    DWORD patch_;
};

// Stands for an instrument on the port. It takes the label at the time of the download, so
// UnloadInstrument can tell which one is meant even if the instrument is relabelled or released in
// between.
class FakeDownloaded final : public Fake<IDirectMusicDownloadedInstrument> {
public:
    FakeDownloaded(State& state, std::string label)
        : Fake(state, "DownloadedInstrument " + label, {&IID_IDirectMusicDownloadedInstrument}),
          label_(std::move(label))
    {
    }
    const std::string& Label() const { return label_; }

private:
    std::string label_;
};

// A set of patches under a name, either "default" or the path of its file. The same class serves
// GetObject and LoadObjectFromFile.
class FakeCollection final : public Fake<IDirectMusicCollection> {
public:
    // The base is initialized before the members, so it still finds name intact when it builds its
    // own text; only then is the string moved into name_.
    FakeCollection(State& state, std::string name, std::vector<uint32_t> patches)
        : Fake(state, "Collection " + name, {&IID_IDirectMusicCollection}), name_(std::move(name)),
          patches_(std::move(patches))
    {
    }
    HRESULT STDMETHODCALLTYPE GetInstrument(DWORD patch, IDirectMusicInstrument** instrument) override
    {
        const std::string line = "GetInstrument " + name_ + " " + Hex(patch);
        *instrument = nullptr;
        // A call set to fail gives E_FAIL; a patch the collection lacks gives DMUS_E_INVALIDPATCH
        // below. Both are logged first, so a search through several collections shows each step.
        if (FAILED(state().Call(line))) {
            return E_FAIL;
        }
        if (std::find(patches_.begin(), patches_.end(), patch) == patches_.end()) {
            return DMUS_E_INVALIDPATCH;
        }
        *instrument = Make<FakeInstrument>(state(), name_, patch);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumInstrument(DWORD, DWORD*, LPWSTR, DWORD) override { return Unused("EnumInstrument"); }

private:
    // The bare name, as GetInstrument logs it; Name() has "Collection " in front.
    std::string name_;
    std::vector<uint32_t> patches_;
};

// Counts the bytes that events would take and refuses those that do not fit. The messages
// themselves are logged and not stored.
class FakeBuffer final : public Fake<IDirectMusicBuffer> {
public:
    FakeBuffer(State& state, DWORD capacity) : Fake(state, "Buffer", {&IID_IDirectMusicBuffer}), capacity_(capacity) {}
    HRESULT STDMETHODCALLTYPE Flush() override
    {
        // Emptied before the call is logged, and so even when Flush is set to fail.
        used_ = 0;
        return state().Call("Flush");
    }
    HRESULT STDMETHODCALLTYPE PackStructured(REFERENCE_TIME time, DWORD group, DWORD message) override
    {
        const std::string line = "PackStructured time=" + std::to_string(time) + " group=" + std::to_string(group) +
                                 " message=" + Hex(message);
        // A channel message always counts as 4 bytes, the size of the DWORD it is packed in.
        return Pack(line, line, 4);
    }
    HRESULT STDMETHODCALLTYPE PackUnstructured(REFERENCE_TIME time, DWORD group, DWORD length, LPBYTE bytes) override
    {
        const std::string line = "PackUnstructured time=" + std::to_string(time) + " group=" + std::to_string(group) +
                                 " length=" + std::to_string(length);
        // Null bytes are refused before anything is logged. Otherwise the length alone is
        // recorded, since the bytes are not read.
        return bytes == nullptr ? E_POINTER : Pack(line, line, length);
    }
    HRESULT STDMETHODCALLTYPE TotalTime(LPREFERENCE_TIME) override { return Unused("TotalTime"); }
    HRESULT STDMETHODCALLTYPE ResetReadPtr() override { return Unused("ResetReadPtr"); }
    HRESULT STDMETHODCALLTYPE GetNextEvent(LPREFERENCE_TIME, LPDWORD, LPDWORD, LPBYTE*) override
    {
        return Unused("GetNextEvent");
    }
    HRESULT STDMETHODCALLTYPE GetRawBufferPtr(LPBYTE*) override { return Unused("GetRawBufferPtr"); }
    HRESULT STDMETHODCALLTYPE GetStartTime(LPREFERENCE_TIME) override { return Unused("GetStartTime"); }
    HRESULT STDMETHODCALLTYPE GetUsedBytes(LPDWORD) override { return Unused("GetUsedBytes"); }
    HRESULT STDMETHODCALLTYPE GetMaxBytes(LPDWORD) override { return Unused("GetMaxBytes"); }
    HRESULT STDMETHODCALLTYPE GetBufferFormat(LPGUID) override { return Unused("GetBufferFormat"); }
    HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME) override { return Unused("SetStartTime"); }
    HRESULT STDMETHODCALLTYPE SetUsedBytes(DWORD) override { return Unused("SetUsedBytes"); }

private:
    // The event's header and message, in 8-byte units (DMUS_EVENT_SIZE).
    HRESULT Pack(const std::string& com, const std::string& seam, DWORD length)
    {
        const HRESULT result = state().Call(com, seam);
        // Adding 7 and clearing the low three bits rounds up to a multiple of 8. A channel message
        // takes (20 + 4 + 7) & ~7 = 24 bytes, an 11-byte message (20 + 11 + 7) & ~7 = 32.
        const DWORD size = (20 + length + 7) & ~7u;
        if (FAILED(result)) {
            return result;
        }
        // An exact fit is accepted. In 128 bytes five channel messages fit (120) and a sixth does
        // not (144), while one long message may have up to 108 bytes. The refused event is already
        // in the log and uses no space.
        if (used_ + size > capacity_) {
            return E_OUTOFMEMORY;
        }
        used_ += size;
        return S_OK;
    }

    // The cbBuffer given to CreateMusicBuffer.
    DWORD capacity_;
    DWORD used_ = 0;
};

// Whether it is active is the one thing it remembers. Downloads and buffers are only logged, and
// the objects it hands out are tied to it by nothing but the log.
class FakePort final : public Fake<IDirectMusicPort> {
public:
    explicit FakePort(State& state) : Fake(state, "Port", {&IID_IDirectMusicPort}) {}
    HRESULT STDMETHODCALLTYPE PlayBuffer(LPDIRECTMUSICBUFFER buffer) override
    {
        const HRESULT result = state().Call(Own<FakeBuffer>(buffer) != nullptr ? "PlayBuffer" : "PlayBuffer foreign");
        // A failure that was asked for comes first. After that an inactive port refuses the
        // buffer, which catches playing before Activate(TRUE) or after a failed one.
        return FAILED(result) ? result : active_ ? S_OK : DMUS_E_SYNTHINACTIVE;
    }
    HRESULT STDMETHODCALLTYPE DownloadInstrument(IDirectMusicInstrument* instrument,
                                                 IDirectMusicDownloadedInstrument** downloaded, DMUS_NOTERANGE* ranges,
                                                 DWORD count) override
    {
        auto* const own = Own<FakeInstrument>(instrument);
        const std::string label = own != nullptr ? own->Label() : "foreign";
        // Only the first range is written out; the count in front tells whether there were more.
        // No ranges, or a count of 0, reads "none".
        const std::string notes = ranges != nullptr && count > 0
                                      ? std::to_string(ranges[0].dwLowNote) + "-" + std::to_string(ranges[0].dwHighNote)
                                      : "none";
        // The number of ranges appears in the COM wording alone, because the seam's line has just
        // the notes.
        const HRESULT result =
            state().Call("DownloadInstrument " + label + " ranges=" + std::to_string(count) + " notes=" + notes,
                         "DownloadInstrument " + label + " notes=" + notes);
        *downloaded = nullptr;
        if (FAILED(result)) {
            return result;
        }
        *downloaded = Make<FakeDownloaded>(state(), label);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnloadInstrument(IDirectMusicDownloadedInstrument* downloaded) override
    {
        auto* const own = Own<FakeDownloaded>(downloaded);
        // Unloading does not release the object. The caller's Release is a second step and logs
        // its own line.
        return state().Call("UnloadInstrument " + (own != nullptr ? own->Label() : std::string("foreign")));
    }
    HRESULT STDMETHODCALLTYPE GetLatencyClock(IReferenceClock** clock) override
    {
        *clock = nullptr;
        const HRESULT result = state().Call("GetLatencyClock");
        // Each successful call makes a new clock; on failure the pointer stays null.
        if (SUCCEEDED(result)) {
            *clock = Make<FakeClock>(state());
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE Compact() override { return state().Call("Compact"); }
    HRESULT STDMETHODCALLTYPE Activate(WINBOOL active) override
    {
        // The COM wording tells TRUE from other non-zero values: 5 would log "Activate 5". The
        // seam's wording knows only true and false.
        const HRESULT result = state().Call(active == TRUE    ? "Activate TRUE"
                                            : active == FALSE ? "Activate FALSE"
                                                              : "Activate " + std::to_string(active),
                                            std::string("Activate ") + (active ? "true" : "false"));
        // Set only on success, so a port whose Activate failed goes on refusing buffers. Any
        // non-zero value activates it.
        if (SUCCEEDED(result)) {
            active_ = active != FALSE;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE SetReadNotificationHandle(HANDLE) override { return Unused("SetReadNotificationHandle"); }
    HRESULT STDMETHODCALLTYPE Read(LPDIRECTMUSICBUFFER) override { return Unused("Read"); }
    HRESULT STDMETHODCALLTYPE GetRunningStats(LPDMUS_SYNTHSTATS) override { return Unused("GetRunningStats"); }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDMUS_PORTCAPS) override { return Unused("GetCaps"); }
    HRESULT STDMETHODCALLTYPE DeviceIoControl(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) override
    {
        return Unused("DeviceIoControl");
    }
    HRESULT STDMETHODCALLTYPE SetNumChannelGroups(DWORD) override { return Unused("SetNumChannelGroups"); }
    HRESULT STDMETHODCALLTYPE GetNumChannelGroups(LPDWORD) override { return Unused("GetNumChannelGroups"); }
    HRESULT STDMETHODCALLTYPE SetChannelPriority(DWORD, DWORD, DWORD) override { return Unused("SetChannelPriority"); }
    HRESULT STDMETHODCALLTYPE GetChannelPriority(DWORD, DWORD, LPDWORD) override
    {
        return Unused("GetChannelPriority");
    }
    HRESULT STDMETHODCALLTYPE SetDirectSound(LPDIRECTSOUND, LPDIRECTSOUNDBUFFER) override
    {
        return Unused("SetDirectSound");
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX, LPDWORD, LPDWORD) override { return Unused("GetFormat"); }

private:
    // A port starts inactive.
    bool active_ = false;
};

// The root of the port's side: it makes the port and the music buffers, and checks the structures
// it is given the way a COM callee can, by their size.
class FakeDirectMusic final : public Fake<IDirectMusic8> {
public:
    explicit FakeDirectMusic(State& state) : Fake(state, "DirectMusic", {&IID_IDirectMusic, &IID_IDirectMusic8}) {}
    HRESULT STDMETHODCALLTYPE SetDirectSound(LPDIRECTSOUND directSound, HWND window) override
    {
        // The DirectSound pointer is in the COM wording only; the seam's line has just the window.
        return state().Call("SetDirectSound dsound=" + Pointer(directSound) + " window=" + Pointer(window),
                            "SetDirectSound window=" + Pointer(window));
    }
    HRESULT STDMETHODCALLTYPE GetDefaultPort(LPGUID port) override
    {
        const HRESULT result = state().Call("GetDefaultPort");
        // The id is written only on success. CreatePort accepts no other id, so the caller has to
        // pass on the one it got here.
        if (SUCCEEDED(result)) {
            *port = DefaultPort;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE CreatePort(REFCLSID port, LPDMUS_PORTPARAMS params, LPDIRECTMUSICPORT* made,
                                         LPUNKNOWN outer) override
    {
        const bool known = port == DefaultPort;
        const DMUS_PORTPARAMS8& p = *params;
        // Both wordings hold the same fields, but in different forms: effects is hexadecimal for
        // COM and decimal for the seam, and share is the raw value for COM and 0 or 1 for the
        // seam.
        const HRESULT result = state().Call(
            "CreatePort port=" + std::string(known ? "default" : "other") +
                " DMUS_PORTPARAMS8{size=" + std::to_string(p.dwSize) + " valid=" + Hex(p.dwValidParams) +
                " voices=" + std::to_string(p.dwVoices) + " groups=" + std::to_string(p.dwChannelGroups) +
                " audio=" + std::to_string(p.dwAudioChannels) + " rate=" + std::to_string(p.dwSampleRate) +
                " effects=" + Hex(p.dwEffectFlags) + " share=" + std::to_string(p.fShare) +
                " features=" + std::to_string(p.dwFeatures) + "} outer=" + Pointer(outer),
            "CreatePort voices=" + std::to_string(p.dwVoices) + " groups=" + std::to_string(p.dwChannelGroups) +
                " rate=" + std::to_string(p.dwSampleRate) + " effects=" + std::to_string(p.dwEffectFlags) +
                " valid=" + Hex(p.dwValidParams) + " size=" + std::to_string(p.dwSize) +
                " audio=" + std::to_string(p.dwAudioChannels) + " share=" + std::to_string(p.fShare ? 1 : 0) +
                " features=" + std::to_string(p.dwFeatures) + " port=" + (known ? "default" : "other"));
        *made = nullptr;
        if (FAILED(result)) {
            return result;
        }
        // Checked after logging, so the log shows the wrong id or size behind the E_INVALIDARG.
        if (!known || p.dwSize != sizeof(DMUS_PORTPARAMS8)) {
            return E_INVALIDARG;
        }
        *made = Make<FakePort>(state());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateMusicBuffer(LPDMUS_BUFFERDESC desc, LPDIRECTMUSICBUFFER* buffer,
                                                LPUNKNOWN outer) override
    {
        const HRESULT result =
            state().Call("CreateMusicBuffer DMUS_BUFFERDESC{size=" + std::to_string(desc->dwSize) +
                             " flags=" + std::to_string(desc->dwFlags) +
                             " format=" + (desc->guidBufferFormat == GUID_NULL ? "null" : "other") +
                             " bytes=" + std::to_string(desc->cbBuffer) + "} outer=" + Pointer(outer),
                         "CreateMusicBuffer size=" + std::to_string(desc->dwSize) +
                             " flags=" + std::to_string(desc->dwFlags) + " bytes=" + std::to_string(desc->cbBuffer));
        *buffer = nullptr;
        if (FAILED(result)) {
            return result;
        }
        // The structure has to state its own size, here 28; otherwise no buffer is made.
        if (desc->dwSize != sizeof(DMUS_BUFFERDESC)) {
            return E_INVALIDARG;
        }
        *buffer = Make<FakeBuffer>(state(), desc->cbBuffer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumPort(DWORD, LPDMUS_PORTCAPS) override { return Unused("EnumPort"); }
    HRESULT STDMETHODCALLTYPE EnumMasterClock(DWORD, LPDMUS_CLOCKINFO) override { return Unused("EnumMasterClock"); }
    HRESULT STDMETHODCALLTYPE GetMasterClock(LPGUID, struct IReferenceClock**) override
    {
        return Unused("GetMasterClock");
    }
    HRESULT STDMETHODCALLTYPE SetMasterClock(REFGUID) override { return Unused("SetMasterClock"); }
    HRESULT STDMETHODCALLTYPE Activate(WINBOOL) override { return Unused("Activate"); }
    HRESULT STDMETHODCALLTYPE SetExternalMasterClock(struct IReferenceClock*) override
    {
        return Unused("SetExternalMasterClock");
    }
};

// A snapshot made by PlaySegmentEx: the music time then and the segment's start point then. Later
// changes to the segment do not reach it.
class FakeSegmentState final : public Fake<IDirectMusicSegmentState8> {
public:
    FakeSegmentState(State& state, MUSIC_TIME startTime, MUSIC_TIME startPoint)
        : Fake(state, "SegmentState", {&IID_IDirectMusicSegmentState, &IID_IDirectMusicSegmentState8}),
          startTime_(startTime), startPoint_(startPoint)
    {
    }
    HRESULT STDMETHODCALLTYPE GetStartTime(MUSIC_TIME* time) override
    {
        *time = startTime_;
        return state().Call("GetStartTime");
    }
    HRESULT STDMETHODCALLTYPE GetStartPoint(MUSIC_TIME* point) override
    {
        *point = startPoint_;
        return state().Call("GetStartPoint");
    }
    HRESULT STDMETHODCALLTYPE GetRepeats(DWORD*) override { return Unused("GetRepeats"); }
    HRESULT STDMETHODCALLTYPE GetSegment(IDirectMusicSegment**) override { return Unused("GetSegment"); }
    HRESULT STDMETHODCALLTYPE GetSeek(MUSIC_TIME*) override { return Unused("GetSeek"); }
    HRESULT STDMETHODCALLTYPE SetTrackConfig(REFGUID, DWORD, DWORD, DWORD, DWORD) override
    {
        return Unused("SetTrackConfig");
    }
    HRESULT STDMETHODCALLTYPE GetObjectInPath(DWORD, DWORD, DWORD, REFGUID, DWORD, REFGUID, void**) override
    {
        return Unused("GetObjectInPath");
    }

private:
    MUSIC_TIME startTime_;
    MUSIC_TIME startPoint_;
};

class FakePerformance;

// Holds the settings given to it, so that they can be read back, and plays nothing. They start as
// 0 and change only through setters that succeed.
class FakeSegment final : public Fake<IDirectMusicSegment8> {
public:
    FakeSegment(State& state, std::string name, MUSIC_TIME length)
        : Fake(state, "Segment " + name, {&IID_IDirectMusicSegment, &IID_IDirectMusicSegment8}), name_(std::move(name)),
          length_(length)
    {
    }
    HRESULT STDMETHODCALLTYPE GetLength(MUSIC_TIME* length) override
    {
        *length = length_;
        return state().Call("GetLength " + name_);
    }
    HRESULT STDMETHODCALLTYPE GetRepeats(DWORD* repeats) override
    {
        *repeats = repeats_;
        return state().Call("GetRepeats " + name_);
    }
    HRESULT STDMETHODCALLTYPE SetRepeats(DWORD repeats) override
    {
        const HRESULT result = state().Call("SetRepeats " + name_ + " " + Hex(repeats));
        if (SUCCEEDED(result)) {
            repeats_ = repeats;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE SetParam(REFGUID type, DWORD groups, DWORD index, MUSIC_TIME time, void* param) override
    {
        // Which parameter was set shows in the COM wording alone. The seam's line is the same for
        // any type, so a wrong type has to be caught by comparing Calls.
        const std::string kind = type == GUID_StandardMIDIFile ? "StandardMIDIFile" : "other";
        return state().Call("SetParam " + name_ + " " + kind + " groups=" + Hex(groups) + " index=" +
                                std::to_string(index) + " time=" + std::to_string(time) + " param=" + Pointer(param),
                            "SetStandardMidiFile " + name_);
    }
    HRESULT STDMETHODCALLTYPE SetStartPoint(MUSIC_TIME point) override
    {
        const HRESULT result = state().Call("SetStartPoint " + name_ + " " + std::to_string(point));
        if (SUCCEEDED(result)) {
            startPoint_ = point;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE SetLoopPoints(MUSIC_TIME start, MUSIC_TIME end) override
    {
        // The points are taken as given, without a check against the length. That lets a test set
        // 800 to 2400 on a segment whose length was left at 0.
        const HRESULT result =
            state().Call("SetLoopPoints " + name_ + " " + std::to_string(start) + " " + std::to_string(end));
        if (SUCCEEDED(result)) {
            loopStart_ = start;
            loopEnd_ = end;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE GetLoopPoints(MUSIC_TIME* start, MUSIC_TIME* end) override
    {
        *start = loopStart_;
        *end = loopEnd_;
        return state().Call("GetLoopPoints " + name_);
    }
    // This and Unload are defined after FakePerformance, because their dynamic_cast needs the
    // complete class.
    HRESULT STDMETHODCALLTYPE Download(IUnknown* path) override;
    HRESULT STDMETHODCALLTYPE Unload(IUnknown* path) override;
    HRESULT STDMETHODCALLTYPE SetLength(MUSIC_TIME) override { return Unused("SetLength"); }
    HRESULT STDMETHODCALLTYPE GetDefaultResolution(DWORD*) override { return Unused("GetDefaultResolution"); }
    HRESULT STDMETHODCALLTYPE SetDefaultResolution(DWORD) override { return Unused("SetDefaultResolution"); }
    HRESULT STDMETHODCALLTYPE GetTrack(REFGUID, DWORD, DWORD, IDirectMusicTrack**) override
    {
        return Unused("GetTrack");
    }
    HRESULT STDMETHODCALLTYPE GetTrackGroup(IDirectMusicTrack*, DWORD*) override { return Unused("GetTrackGroup"); }
    HRESULT STDMETHODCALLTYPE InsertTrack(IDirectMusicTrack*, DWORD) override { return Unused("InsertTrack"); }
    HRESULT STDMETHODCALLTYPE RemoveTrack(IDirectMusicTrack*) override { return Unused("RemoveTrack"); }
    HRESULT STDMETHODCALLTYPE InitPlay(struct IDirectMusicSegmentState**, struct IDirectMusicPerformance*,
                                       DWORD) override
    {
        return Unused("InitPlay");
    }
    HRESULT STDMETHODCALLTYPE GetGraph(struct IDirectMusicGraph**) override { return Unused("GetGraph"); }
    HRESULT STDMETHODCALLTYPE SetGraph(struct IDirectMusicGraph*) override { return Unused("SetGraph"); }
    HRESULT STDMETHODCALLTYPE AddNotificationType(REFGUID) override { return Unused("AddNotificationType"); }
    HRESULT STDMETHODCALLTYPE RemoveNotificationType(REFGUID) override { return Unused("RemoveNotificationType"); }
    HRESULT STDMETHODCALLTYPE GetParam(REFGUID, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*) override
    {
        return Unused("GetParam");
    }
    HRESULT STDMETHODCALLTYPE Clone(MUSIC_TIME, MUSIC_TIME, IDirectMusicSegment**) override { return Unused("Clone"); }
    HRESULT STDMETHODCALLTYPE GetStartPoint(MUSIC_TIME*) override { return Unused("GetStartPoint"); }
    HRESULT STDMETHODCALLTYPE SetPChannelsUsed(DWORD, DWORD*) override { return Unused("SetPChannelsUsed"); }
    HRESULT STDMETHODCALLTYPE SetTrackConfig(REFGUID, DWORD, DWORD, DWORD, DWORD) override
    {
        return Unused("SetTrackConfig");
    }
    HRESULT STDMETHODCALLTYPE GetAudioPathConfig(IUnknown**) override { return Unused("GetAudioPathConfig"); }
    HRESULT STDMETHODCALLTYPE Compose(MUSIC_TIME, IDirectMusicSegment*, IDirectMusicSegment*,
                                      IDirectMusicSegment**) override
    {
        return Unused("Compose");
    }

    // The bare name, "memory" or a path, for the log lines of the performance; Name() has "Segment
    // " in front.
    const std::string& SegmentName() const { return name_; }
    // Read by PlaySegmentEx, which copies it into the segment state.
    MUSIC_TIME StartPoint() const { return startPoint_; }

private:
    std::string name_;
    MUSIC_TIME length_;
    // Counts the passes after the first, so 0 plays the segment once.
    DWORD repeats_ = 0;
    MUSIC_TIME startPoint_ = 0;
    MUSIC_TIME loopStart_ = 0;
    MUSIC_TIME loopEnd_ = 0;
};

// Logs what it is asked to do and makes a segment state for each segment started. It does not
// track what is playing, so Stop and CloseDown change nothing here.
class FakePerformance final : public Fake<IDirectMusicPerformance8> {
public:
    explicit FakePerformance(State& state)
        : Fake(state, "Performance", {&IID_IDirectMusicPerformance, &IID_IDirectMusicPerformance8})
    {
    }
    HRESULT STDMETHODCALLTYPE Stop(IDirectMusicSegment* segment, IDirectMusicSegmentState* segmentState,
                                   MUSIC_TIME time, DWORD flags) override
    {
        // The seam's wording is a bare "Stop"; the COM one also shows that null, null, 0 and 0
        // were passed, which stops everything at once.
        return state().Call("Stop segment=" + Pointer(segment) + " state=" + Pointer(segmentState) +
                                " time=" + std::to_string(time) + " flags=" + std::to_string(flags),
                            "Stop");
    }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* now, MUSIC_TIME* music) override
    {
        const HRESULT result = state().Call("GetTime rt=" + Pointer(now), "GetMusicTime");
        // Either pointer may be null. Only the music time is written; of the reference time the
        // log records whether it was asked for.
        if (music != nullptr) {
            std::lock_guard lock(state().mutex);
            *music = state().musicTime;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE SetGlobalParam(REFGUID type, void* param, DWORD size) override
    {
        char value[48] = "?";
        std::string com = "SetGlobalParam other";
        std::string seam = "SetGlobalParam other";
        // The type and the size must both fit before the value is read; a float passed with
        // another size logs as "other". The size is added to the COM line in each case, so the
        // mismatch can be seen.
        if (type == GUID_PerfMasterTempo && size == sizeof(float)) {
            float factor = 0;
            // Copied, because a void pointer promises neither the type nor the alignment a direct
            // read would need.
            std::memcpy(&factor, param, sizeof factor);
            // %g drops trailing zeros, so a factor of 2 logs as "2" and not "2.000000".
            std::snprintf(value, sizeof value, "%g", static_cast<double>(factor));
            com = std::string("SetGlobalParam MasterTempo float=") + value;
            seam = std::string("SetMasterTempo ") + value;
        } else if (type == GUID_PerfMasterVolume && size == sizeof(LONG)) {
            LONG volume = 0;
            std::memcpy(&volume, param, sizeof volume);
            com = "SetGlobalParam MasterVolume long=" + std::to_string(volume);
            seam = "SetMasterVolume " + std::to_string(volume);
        }
        return state().Call(com + " size=" + std::to_string(size), seam);
    }
    HRESULT STDMETHODCALLTYPE CloseDown() override { return state().Call("CloseDown"); }
    HRESULT STDMETHODCALLTYPE InitAudio(IDirectMusic** directMusic, IDirectSound** directSound, HWND window, DWORD path,
                                        DWORD channels, DWORD features, DMUS_AUDIOPARAMS* params) override
    {
        // The part that both wordings share. The pointers to receive DirectMusic, DirectSound and
        // the parameters are in the COM wording only.
        const std::string tail =
            " path=" + std::to_string(path) + " channels=" + std::to_string(channels) + " features=" + Hex(features);
        return state().Call("InitAudio dm=" + Pointer(directMusic) + " ds=" + Pointer(directSound) +
                                " window=" + Pointer(window) + tail + " params=" + Pointer(params),
                            "InitAudio window=" + Pointer(window) + tail);
    }
    HRESULT STDMETHODCALLTYPE PlaySegmentEx(IUnknown* source, WCHAR* name, IUnknown* transition, DWORD flags,
                                            __int64 start, IDirectMusicSegmentState** segmentState, IUnknown* from,
                                            IUnknown* path) override
    {
        // A source that is not one of our segments is logged as "foreign" and refused below with
        // E_INVALIDARG, unless the call was set to fail, which takes precedence.
        auto* const segment = dynamic_cast<FakeSegment*>(source);
        const std::string played = segment != nullptr ? segment->SegmentName() : "foreign";
        const HRESULT result =
            state().Call("PlaySegmentEx " + played + " name=" + Pointer(name) + " transition=" + Pointer(transition) +
                             " flags=" + std::to_string(flags) + " start=" + std::to_string(start) +
                             " from=" + Pointer(from) + " path=" + Pointer(path),
                         "PlaySegmentEx " + played);
        if (FAILED(result) || segment == nullptr) {
            return FAILED(result) ? result : E_INVALIDARG;
        }
        // Read in a scope of its own, so the mutex is free again when Make locks it below.
        MUSIC_TIME now = 0;
        {
            std::lock_guard lock(state().mutex);
            now = state().musicTime;
        }
        // DirectMusic hands out the segment state through its first
        // interface: the caller asks for the one it uses.
        if (segmentState != nullptr) {
            *segmentState = Make<FakeSegmentState>(state(), now, segment->StartPoint());
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Init(IDirectMusic**, LPDIRECTSOUND, HWND) override { return Unused("Init"); }
    HRESULT STDMETHODCALLTYPE PlaySegment(IDirectMusicSegment*, DWORD, __int64, IDirectMusicSegmentState**) override
    {
        return Unused("PlaySegment");
    }
    HRESULT STDMETHODCALLTYPE GetSegmentState(IDirectMusicSegmentState**, MUSIC_TIME) override
    {
        return Unused("GetSegmentState");
    }
    HRESULT STDMETHODCALLTYPE SetPrepareTime(DWORD) override { return Unused("SetPrepareTime"); }
    HRESULT STDMETHODCALLTYPE GetPrepareTime(DWORD*) override { return Unused("GetPrepareTime"); }
    HRESULT STDMETHODCALLTYPE SetBumperLength(DWORD) override { return Unused("SetBumperLength"); }
    HRESULT STDMETHODCALLTYPE GetBumperLength(DWORD*) override { return Unused("GetBumperLength"); }
    HRESULT STDMETHODCALLTYPE SendPMsg(DMUS_PMSG*) override { return Unused("SendPMsg"); }
    HRESULT STDMETHODCALLTYPE MusicToReferenceTime(MUSIC_TIME, REFERENCE_TIME*) override
    {
        return Unused("MusicToReferenceTime");
    }
    HRESULT STDMETHODCALLTYPE ReferenceToMusicTime(REFERENCE_TIME, MUSIC_TIME*) override
    {
        return Unused("ReferenceToMusicTime");
    }
    HRESULT STDMETHODCALLTYPE IsPlaying(IDirectMusicSegment*, IDirectMusicSegmentState*) override
    {
        return Unused("IsPlaying");
    }
    HRESULT STDMETHODCALLTYPE AllocPMsg(ULONG, DMUS_PMSG**) override { return Unused("AllocPMsg"); }
    HRESULT STDMETHODCALLTYPE FreePMsg(DMUS_PMSG*) override { return Unused("FreePMsg"); }
    HRESULT STDMETHODCALLTYPE GetGraph(struct IDirectMusicGraph**) override { return Unused("GetGraph"); }
    HRESULT STDMETHODCALLTYPE SetGraph(struct IDirectMusicGraph*) override { return Unused("SetGraph"); }
    HRESULT STDMETHODCALLTYPE SetNotificationHandle(HANDLE, REFERENCE_TIME) override
    {
        return Unused("SetNotificationHandle");
    }
    HRESULT STDMETHODCALLTYPE GetNotificationPMsg(DMUS_NOTIFICATION_PMSG**) override
    {
        return Unused("GetNotificationPMsg");
    }
    HRESULT STDMETHODCALLTYPE AddNotificationType(REFGUID) override { return Unused("AddNotificationType"); }
    HRESULT STDMETHODCALLTYPE RemoveNotificationType(REFGUID) override { return Unused("RemoveNotificationType"); }
    HRESULT STDMETHODCALLTYPE AddPort(IDirectMusicPort*) override { return Unused("AddPort"); }
    HRESULT STDMETHODCALLTYPE RemovePort(IDirectMusicPort*) override { return Unused("RemovePort"); }
    HRESULT STDMETHODCALLTYPE AssignPChannelBlock(DWORD, IDirectMusicPort*, DWORD) override
    {
        return Unused("AssignPChannelBlock");
    }
    HRESULT STDMETHODCALLTYPE AssignPChannel(DWORD, IDirectMusicPort*, DWORD, DWORD) override
    {
        return Unused("AssignPChannel");
    }
    HRESULT STDMETHODCALLTYPE PChannelInfo(DWORD, IDirectMusicPort**, DWORD*, DWORD*) override
    {
        return Unused("PChannelInfo");
    }
    HRESULT STDMETHODCALLTYPE DownloadInstrument(IDirectMusicInstrument*, DWORD, IDirectMusicDownloadedInstrument**,
                                                 DMUS_NOTERANGE*, DWORD, IDirectMusicPort**, DWORD*, DWORD*) override
    {
        return Unused("DownloadInstrument");
    }
    HRESULT STDMETHODCALLTYPE Invalidate(MUSIC_TIME, DWORD) override { return Unused("Invalidate"); }
    HRESULT STDMETHODCALLTYPE GetParam(REFGUID, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*) override
    {
        return Unused("GetParam");
    }
    HRESULT STDMETHODCALLTYPE SetParam(REFGUID, DWORD, DWORD, MUSIC_TIME, void*) override { return Unused("SetParam"); }
    HRESULT STDMETHODCALLTYPE GetGlobalParam(REFGUID, void*, DWORD) override { return Unused("GetGlobalParam"); }
    HRESULT STDMETHODCALLTYPE GetLatencyTime(REFERENCE_TIME*) override { return Unused("GetLatencyTime"); }
    HRESULT STDMETHODCALLTYPE GetQueueTime(REFERENCE_TIME*) override { return Unused("GetQueueTime"); }
    HRESULT STDMETHODCALLTYPE AdjustTime(REFERENCE_TIME) override { return Unused("AdjustTime"); }
    HRESULT STDMETHODCALLTYPE GetResolvedTime(REFERENCE_TIME, REFERENCE_TIME*, DWORD) override
    {
        return Unused("GetResolvedTime");
    }
    HRESULT STDMETHODCALLTYPE MIDIToMusic(BYTE, DMUS_CHORD_KEY*, BYTE, BYTE, WORD*) override
    {
        return Unused("MIDIToMusic");
    }
    HRESULT STDMETHODCALLTYPE MusicToMIDI(WORD, DMUS_CHORD_KEY*, BYTE, BYTE, BYTE*) override
    {
        return Unused("MusicToMIDI");
    }
    HRESULT STDMETHODCALLTYPE TimeToRhythm(MUSIC_TIME, DMUS_TIMESIGNATURE*, WORD*, BYTE*, BYTE*, short*) override
    {
        return Unused("TimeToRhythm");
    }
    HRESULT STDMETHODCALLTYPE RhythmToTime(WORD, BYTE, BYTE, short, DMUS_TIMESIGNATURE*, MUSIC_TIME*) override
    {
        return Unused("RhythmToTime");
    }
    HRESULT STDMETHODCALLTYPE StopEx(IUnknown*, __int64, DWORD) override { return Unused("StopEx"); }
    HRESULT STDMETHODCALLTYPE ClonePMsg(DMUS_PMSG*, DMUS_PMSG**) override { return Unused("ClonePMsg"); }
    HRESULT STDMETHODCALLTYPE CreateAudioPath(IUnknown*, WINBOOL, IDirectMusicAudioPath**) override
    {
        return Unused("CreateAudioPath");
    }
    HRESULT STDMETHODCALLTYPE CreateStandardAudioPath(DWORD, DWORD, WINBOOL, IDirectMusicAudioPath**) override
    {
        return Unused("CreateStandardAudioPath");
    }
    HRESULT STDMETHODCALLTYPE SetDefaultAudioPath(IDirectMusicAudioPath*) override
    {
        return Unused("SetDefaultAudioPath");
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioPath(IDirectMusicAudioPath**) override
    {
        return Unused("GetDefaultAudioPath");
    }
    HRESULT STDMETHODCALLTYPE GetParamEx(REFGUID, DWORD, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*) override
    {
        return Unused("GetParamEx");
    }
};

HRESULT FakeSegment::Download(IUnknown* path)
{
    // Tells whether the segment was downloaded to the performance itself or to something else.
    // Only the COM wording shows it.
    const bool performance = dynamic_cast<FakePerformance*>(path) != nullptr;
    return state().Call("Download " + name_ + (performance ? " performance" : " other"), "Download " + name_);
}

HRESULT FakeSegment::Unload(IUnknown* path)
{
    // The same test as in Download, so the two lines can be paired in a log.
    const bool performance = dynamic_cast<FakePerformance*>(path) != nullptr;
    return state().Call("Unload " + name_ + (performance ? " performance" : " other"), "Unload " + name_);
}

// Makes the segments and collections, from memory, from a known object id or from a file path. It
// keeps no cache: the reference it hands out is the only one.
class FakeLoader final : public Fake<IDirectMusicLoader8> {
public:
    explicit FakeLoader(State& state) : Fake(state, "Loader", {&IID_IDirectMusicLoader, &IID_IDirectMusicLoader8}) {}
    HRESULT STDMETHODCALLTYPE GetObject(LPDMUS_OBJECTDESC desc, REFIID iid, LPVOID* object) override
    {
        *object = nullptr;
        // The memory flag is looked at first and decides alone. A description with it gives a
        // segment whatever class it names; the class can be checked in the log.
        if ((desc->dwValidData & DMUS_OBJ_MEMORY) != 0) {
            const HRESULT result = state().Call("GetObject " + ClassName(desc->guidClass) +
                                                    " memory=" + std::to_string(desc->llMemLength) +
                                                    " valid=" + Hex(desc->dwValidData) + " " + InterfaceName(iid),
                                                "LoadSegmentFromMemory size=" + std::to_string(desc->llMemLength));
            {
                std::lock_guard lock(state().mutex);
                // Keeps a copy of the bytes as they are now together with their address, so a test
                // can later compare whether the memory still holds them. This happens even when
                // the call is set to fail.
                state().segmentMemories.push_back(
                    {std::vector<uint8_t>(desc->pbMemData, desc->pbMemData + desc->llMemLength), desc->pbMemData});
            }
            if (FAILED(result)) {
                return result;
            }
            // Copied out under the lock, since Make takes the same mutex. Each segment made this
            // way is named "memory".
            int32_t length = 0;
            {
                std::lock_guard lock(state().mutex);
                length = state().segmentLength;
            }
            *object = static_cast<IDirectMusicSegment8*>(Make<FakeSegment>(state(), "memory", length));
            return S_OK;
        }
        // The object id counts only if the flag says it is valid; otherwise the field may hold
        // anything.
        const bool defaultCollection =
            (desc->dwValidData & DMUS_OBJ_OBJECT) != 0 && desc->guidObject == GUID_DefaultGMCollection;
        const HRESULT result = state().Call("GetObject " + ClassName(desc->guidClass) +
                                                " object=" + (defaultCollection ? "DefaultGM" : "other") +
                                                " valid=" + Hex(desc->dwValidData) + " " + InterfaceName(iid),
                                            "GetDefaultCollection");
        if (FAILED(result)) {
            return result;
        }
        // Both the object id and the class have to be right. The refusal comes after logging, so
        // the log shows which one was not.
        if (!defaultCollection || desc->guidClass != CLSID_DirectMusicCollection) {
            return DMUS_E_LOADER_NOCLASSID;
        }
        // Copied under the lock for the same reason as the segment's length. The cast to the
        // interface below gives the void pointer the address a COM caller expects.
        std::vector<uint32_t> patches;
        {
            std::lock_guard lock(state().mutex);
            patches = state().defaultPatches;
        }
        *object = static_cast<IDirectMusicCollection*>(Make<FakeCollection>(state(), "default", patches));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSearchDirectory(REFGUID type, WCHAR* path, WINBOOL clear) override
    {
        // The directory is only logged. LoadObjectFromFile does not search it and needs the full
        // path as it was registered.
        return state().Call(std::string("SetSearchDirectory ") +
                                (type == GUID_DirectMusicAllTypes ? "AllTypes " : "other ") + Narrow(path) +
                                " clear=" + std::to_string(clear),
                            "SetSearchDirectory " + Narrow(path));
    }
    HRESULT STDMETHODCALLTYPE ReleaseObjectByUnknown(IUnknown* object) override
    {
        auto* const segment = dynamic_cast<FakeSegment*>(object);
        // Logged and nothing more: without a cache there is no reference to drop, and the caller's
        // own reference stays as it is. The seam has no such call, so its wording is empty.
        return state().Call("ReleaseObjectByUnknown " + (segment != nullptr ? segment->Name() : std::string("other")),
                            "");
    }
    HRESULT STDMETHODCALLTYPE LoadObjectFromFile(REFGUID type, REFIID iid, WCHAR* path, void** object) override
    {
        *object = nullptr;
        const std::string file = Narrow(path);
        // Any type that is not a collection is treated as a segment.
        const bool collection = type == CLSID_DirectMusicCollection;
        const HRESULT result =
            state().Call("LoadObjectFromFile " + ClassName(type) + " " + file + " " + InterfaceName(iid),
                         (collection ? "LoadCollectionFromFile " : "LoadSegmentFromFile ") + file);
        if (FAILED(result)) {
            return result;
        }
        // wchar_t has 16 bits on Windows, so each unit goes over unchanged. The path must equal
        // the registered one exactly, including case and separators.
        const std::u16string key(path, path + std::wcslen(path));
        // Held from the lookup to the end, because found points into the map. That is why the
        // objects are made and stored by hand here: Make would lock the mutex a second time. The
        // constructors take no lock.
        std::lock_guard lock(state().mutex);
        if (collection) {
            const auto found = state().files.find(key);
            if (found == state().files.end()) {
                // A path that was not registered fails here, after the attempt has been logged.
                // This is how a missing file is played.
                return DMUS_E_LOADER_FAILEDOPEN;
            }
            auto made = std::make_unique<FakeCollection>(state(), file, found->second);
            *object = static_cast<IDirectMusicCollection*>(made.get());
            // Stored after the address was handed out, since the move empties made.
            state().objects.push_back(std::move(made));
            return S_OK;
        }
        if (state().segmentFiles.count(key) == 0) {
            return DMUS_E_LOADER_FAILEDOPEN;
        }
        // Named by its path, where a segment from memory is named "memory".
        auto made = std::make_unique<FakeSegment>(state(), file, state().segmentLength);
        *object = static_cast<IDirectMusicSegment8*>(made.get());
        state().objects.push_back(std::move(made));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObject(LPDMUS_OBJECTDESC) override { return Unused("SetObject"); }
    HRESULT STDMETHODCALLTYPE ScanDirectory(REFGUID, WCHAR*, WCHAR*) override { return Unused("ScanDirectory"); }
    HRESULT STDMETHODCALLTYPE CacheObject(IDirectMusicObject*) override { return Unused("CacheObject"); }
    HRESULT STDMETHODCALLTYPE ReleaseObject(IDirectMusicObject*) override { return Unused("ReleaseObject"); }
    HRESULT STDMETHODCALLTYPE ClearCache(REFGUID) override { return Unused("ClearCache"); }
    HRESULT STDMETHODCALLTYPE EnableCache(REFGUID, WINBOOL) override { return Unused("EnableCache"); }
    HRESULT STDMETHODCALLTYPE EnumObject(REFGUID, DWORD, LPDMUS_OBJECTDESC) override { return Unused("EnumObject"); }
    void STDMETHODCALLTYPE CollectGarbage() override { Unused("CollectGarbage"); }
};

HRESULT STDMETHODCALLTYPE FakeCoInitializeEx(void* reserved, DWORD mode)
{
    // These functions get no context from their caller, so a RecordingCom must be alive whenever
    // one of them runs.
    State& state = *current;
    state.Call(std::string("CoInitializeEx ") + (mode == COINIT_MULTITHREADED ? "MULTITHREADED" : Hex(mode)) +
                   (reserved != nullptr ? " reserved" : ""),
               "Initialize");
    std::lock_guard lock(state.mutex);
    // The results after which COM expects a CoUninitialize. RPC_E_CHANGED_MODE and other failures
    // leave the count as it is. The lock is taken only now because Call has its own.
    if (state.coInitializeResult == S_OK || state.coInitializeResult == S_FALSE) {
        ++state.comInitializations;
    }
    return state.coInitializeResult;
}

void STDMETHODCALLTYPE FakeCoUninitialize()
{
    State& state = *current;
    state.Call("CoUninitialize", "Uninitialize");
    std::lock_guard lock(state.mutex);
    // Lowered without a check, so a call that was not owed shows as a negative number.
    --state.comInitializations;
}

HRESULT STDMETHODCALLTYPE FakeCoCreateInstance(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object)
{
    State& state = *current;
    const std::string kind = ClassName(id);
    std::string seam = "Create" + kind;
    if (kind == "DirectMusic") {
        seam = "CreateDirectMusic";
    }
    // The outer object is mentioned only when there is one, so the expected lines stay short.
    const HRESULT result = state.Call("CoCreateInstance " + kind + " " + ContextName(context) + " " +
                                          InterfaceName(iid) + (outer != nullptr ? " outer" : ""),
                                      seam);
    *object = nullptr;
    if (FAILED(result)) {
        return result;
    }
    // Class and interface have to match as a pair. Asking for an older interface of the same class
    // ends in E_NOINTERFACE, with the pointer left null.
    if (id == CLSID_DirectMusic && iid == IID_IDirectMusic8) {
        *object = static_cast<IDirectMusic8*>(Make<FakeDirectMusic>(state));
    } else if (id == CLSID_DirectMusicLoader && iid == IID_IDirectMusicLoader8) {
        *object = static_cast<IDirectMusicLoader8*>(Make<FakeLoader>(state));
    } else if (id == CLSID_DirectMusicPerformance && iid == IID_IDirectMusicPerformance8) {
        *object = static_cast<IDirectMusicPerformance8*>(Make<FakePerformance>(state));
    } else {
        return E_NOINTERFACE;
    }
    return S_OK;
}

DWORD STDMETHODCALLTYPE FakeGetCurrentDirectoryW(DWORD length, LPWSTR buffer)
{
    State& state = *current;
    state.Call("GetCurrentDirectoryW " + std::to_string(length), "CurrentDirectory");
    std::lock_guard lock(state.mutex);
    const std::u16string& directory = state.currentDirectory;
    // Follows the Windows rule for a buffer that is too small: nothing is written, and the result
    // is the size needed with the terminator. With 260 characters of room, a directory of 259 fits
    // and gives 259, while one of 260 gives 261.
    if (directory.size() + 1 > length) {
        return static_cast<DWORD>(directory.size() + 1);
    }
    std::copy(directory.begin(), directory.end(), buffer);
    buffer[directory.size()] = 0;
    // On success the terminator is not counted, so a result below the buffer's length means that
    // the text was written.
    return static_cast<DWORD>(directory.size());
}

}  // namespace

RecordingCom::RecordingCom() : state_(std::make_shared<State>())
{
    // The newest recording takes over the process functions. Controllers that still use an earlier
    // one would log here from now on.
    current = state_.get();
}

RecordingCom::~RecordingCom()
{
    // A newer recording may have taken the pointer since; it must not lose it when an older one
    // ends.
    if (current == state_.get()) {
        current = nullptr;
    }
}

Tessaloop::Core::Platform::DirectMusic::ComApi RecordingCom::Api() const
{
    // The table holds plain functions and no link to this object. They reach whichever recording
    // is current when they are called, so the table must not be used after the last one has ended.
    Tessaloop::Core::Platform::DirectMusic::ComApi api;
    api.coInitializeEx = &FakeCoInitializeEx;
    api.coUninitialize = &FakeCoUninitialize;
    api.coCreateInstance = &FakeCoCreateInstance;
    api.getCurrentDirectoryW = &FakeGetCurrentDirectoryW;
    return api;
}

void RecordingCom::SetFails(const std::string& call, bool fails)
{
    std::lock_guard lock(state_->mutex);
    // The name is the first word of the COM wording, as in "CreatePort", and not the seam's. It
    // stays in force for every such call until it is turned off.
    if (fails) {
        state_->failing.insert(call);
    } else {
        state_->failing.erase(call);
    }
}

void RecordingCom::SetCoInitializeResult(long result)
{
    std::lock_guard lock(state_->mutex);
    // Applies from the next CoInitializeEx on; the count of earlier ones is not touched.
    state_->coInitializeResult = result;
}

void RecordingCom::SetWorkingDirectory(const std::u16string& directory)
{
    std::lock_guard lock(state_->mutex);
    state_->currentDirectory = directory;
}

void RecordingCom::AddFile(const std::u16string& path, std::vector<uint32_t> patches)
{
    std::lock_guard lock(state_->mutex);
    // Registering a path again replaces its patches. Collections already loaded keep the ones they
    // were made with.
    state_->files[path] = std::move(patches);
}

void RecordingCom::AddSegmentFile(const std::u16string& path)
{
    std::lock_guard lock(state_->mutex);
    state_->segmentFiles.insert(path);
}

void RecordingCom::SetClock(std::function<int64_t()> now)
{
    std::lock_guard lock(state_->mutex);
    // The function has to count in units of 100 ns, as IReferenceClock does. What it captures must
    // live as long as the latency clock may be read.
    state_->clock = std::move(now);
}

void RecordingCom::SetSegmentLength(int32_t length)
{
    std::lock_guard lock(state_->mutex);
    state_->segmentLength = length;
}

std::vector<std::string> RecordingCom::Calls() const
{
    // Returns a copy made under the lock, so a test can go through it while calls are still being
    // added.
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> calls;
    for (const auto& line : state_->calls) {
        calls.push_back(line.com);
    }
    return calls;
}

std::vector<std::string> RecordingCom::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> calls;
    // Calls locks for itself, so no lock is taken here.
    for (const std::string& call : Calls()) {
        // A plain comparison of beginnings, not of whole words: "Release Collection" finds the
        // default collection and each file's. A call shorter than the prefix does not match.
        if (call.compare(0, prefix.size(), prefix) == 0) {
            calls.push_back(call);
        }
    }
    return calls;
}

std::size_t RecordingCom::CountOf(const std::string& prefix) const
{
    return CallsStartingWith(prefix).size();
}

std::vector<std::string> RecordingCom::SeamCalls() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> calls;
    for (const auto& line : state_->calls) {
        // Skips the calls that exist in COM alone. The others keep their order, so the list can be
        // compared directly with a recording of the seam.
        if (!line.seam.empty()) {
            calls.push_back(line.seam);
        }
    }
    return calls;
}

void RecordingCom::ClearCalls()
{
    std::lock_guard lock(state_->mutex);
    // Clears the log and nothing else: objects, failing names, registered files, segment memories
    // and the count of initializations stay.
    state_->calls.clear();
}

int RecordingCom::LiveObjects() const
{
    std::lock_guard lock(state_->mutex);
    // Counts the objects whose references are not all released. Released ones are still in the
    // list, so its size would not do.
    return static_cast<int>(std::count_if(state_->objects.begin(), state_->objects.end(),
                                          [](const auto& object) { return object->Live(); }));
}

int RecordingCom::ComInitializations() const
{
    std::lock_guard lock(state_->mutex);
    return state_->comInitializations;
}

std::vector<RecordingCom::SegmentMemory> RecordingCom::SegmentMemories() const
{
    std::lock_guard lock(state_->mutex);
    // The bytes in read are copies, but each address still points to the memory the caller of
    // GetObject passed, and may be read only while that memory lives.
    return state_->segmentMemories;
}

}  // namespace TslTest
