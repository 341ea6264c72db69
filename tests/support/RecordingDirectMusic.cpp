/*
 * Fakes the synthesizer's interfaces and writes down what is asked of them instead of making
 * sound. One shared State holds the call log, the scripted failures, the canned data and the
 * played messages; the factory object and the objects it hands out share ownership of it. A
 * typical call logs its line through State::Call, gives up if that name is set to fail, then does
 * its own small job under State's mutex. Notes travel from a buffer's pack calls through
 * PlayBuffer into the played list, which the test reads back. The mutex is not recursive, so it
 * must be free before anything that logs, or that creates or destroys a tracked object.
 */
#include "RecordingDirectMusic.h"

#include "platform/midiout/ShortMessage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <utility>

namespace TslTest {

namespace DM = Tessaloop::Core::Platform::DirectMusic;

namespace {

// The id GetDefaultPort gives; CreatePort tells it from any other.
constexpr DM::PortId DefaultPortId = {0x58, 0xC2, 0xB4, 0xD0, 0x46, 0xE7, 0x11, 0xD1,
                                      0x89, 0xAC, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29};

// Upper-case digits without padding, so 25 gives "0x19". The longest result is 18 characters and a
// terminator, which fits the 24 bytes.
std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

// Turns UTF-16 paths into UTF-8 for the log lines. It is for display and naming only; lookups
// compare the original UTF-16 text.
std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate is joined with the next unit only if that unit exists and is a low
        // surrogate. Otherwise it stays as it is and is written by the three-byte branch below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Each surrogate carries ten bits above 0x10000. For 0xD83C 0xDFB5 this is 0x10000 +
            // (0x3C << 10) + 0x3B5 = 0x1F3B5. The extra step of i skips the low half, which would
            // otherwise be written a second time.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Gives 129 patches: programs 0 to 127 as plain numbers, then the drum kit.
std::vector<uint32_t> DefaultGmPatches()
{
    std::vector<uint32_t> patches;
    for (uint32_t program = 0; program < 128; ++program) {
        patches.push_back(program);
    }
    patches.push_back(0x80000000);  // the standard drum kit
    return patches;
}

}  // namespace

// Everything the recording knows, guarded by the one mutex. Objects hold it by shared_ptr, so a
// release can still be logged after the RecordingDirectMusic that made the object is gone.
struct RecordingDirectMusic::State {
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<PlayedMessage> played;
    // First words of log lines, compared whole: "Play" in here does not make "PlayBuffer" fail.
    std::set<std::string> failing;
    bool initializeResult = true;
    std::vector<uint32_t> defaultPatches = DefaultGmPatches();
    // Patches by the exact path text given to AddFile.
    std::map<std::u16string, std::vector<uint32_t>> files;
    std::u16string currentDirectory = u"/songs";
    // Empty until SetClock is called; RecordingClock then reports 0.
    TimeSource clock;
    // One entry for each download still held, so the same name can stand here more than once.
    std::vector<std::string> downloaded;
    DM::MusicTime musicTime = 0;
    RecordingDirectMusic::LoadedSegment loadedSegment;
    std::set<std::u16string> segmentFiles;
    // Only the pointer and size are kept, so the bytes must be looked at while their owner still
    // has them.
    std::vector<RecordingDirectMusic::SegmentMemory> segmentMemories;
    int liveObjects = 0;
    int comInitializations = 0;

    // Logs the call; true when it is to succeed.
    bool Call(const std::string& line)
    {
        // Call takes the lock itself and drops it on return. A caller that already holds the mutex
        // would deadlock, and one that needs more of the state must lock again afterwards.
        std::lock_guard lock(mutex);
        calls.push_back(line);
        // The call's name is the line up to its first space: "SetPatch default 0x19 to 0x80019" is
        // looked up as "SetPatch". For a line without a space, such as "Flush", find gives npos
        // and substr takes the whole line.
        return failing.count(line.substr(0, line.find(' '))) == 0;
    }
};

namespace {

using State = RecordingDirectMusic::State;

// Counts an object of the recording while it lives and logs its release.
class Tracked {
public:
    // Takes the mutex, so an owner of a Tracked must not be constructed while it is held.
    Tracked(std::shared_ptr<State> state, std::string name) : state_(std::move(state)), name_(std::move(name))
    {
        std::lock_guard lock(state_->mutex);
        ++state_->liveObjects;
    }
    ~Tracked()
    {
        std::lock_guard lock(state_->mutex);
        --state_->liveObjects;
        // Written straight to the log rather than through Call, since a release has no result that
        // SetFails could change.
        state_->calls.push_back("Release " + name_);
    }
    // A copy would not be counted on creation but would be subtracted and logged on destruction,
    // so copying is ruled out.
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    // Hands out a non-const State even from a const object, which lets const readers such as
    // RecordingBuffer::Events lock its mutex.
    State& state() const { return *state_; }
    const std::shared_ptr<State>& shared() const { return state_; }

private:
    std::shared_ptr<State> state_;
    std::string name_;
};

// An instrument remembers both the patch it was found under and the one it answers to now.
// SetPatch changes only the second, so its release line still carries the original patch.
class RecordingInstrument final : public DM::Instrument {
public:
    // Members are initialized in the order they are declared. The initializer of tracked_ reads
    // origin_, so origin_ has to stay declared before it; the other classes here that build their
    // release name from name_ depend on the same order.
    RecordingInstrument(std::shared_ptr<State> state, std::string collection, uint32_t patch)
        : origin_(collection + " " + Hex(patch)), patch_(patch), tracked_(std::move(state), "Instrument " + origin_)
    {
    }

    bool SetPatch(uint32_t patch) override
    {
        // The line is logged before the change, and a scripted failure leaves the old patch in
        // place.
        if (!tracked_.state().Call("SetPatch " + origin_ + " to " + Hex(patch))) {
            return false;
        }
        patch_ = patch;
        return true;
    }

    // "default 0x19 as 0x80019": where it came from and what it answers to.
    std::string Name() const { return origin_ + " as " + Hex(patch_); }

private:
    std::string origin_;
    uint32_t patch_;
    Tracked tracked_;
};

// Stands for one download. Its name is fixed at that moment, so a later SetPatch on the source
// instrument does not change what UnloadInstrument looks for.
class RecordingDownloadedInstrument final : public DM::DownloadedInstrument {
public:
    RecordingDownloadedInstrument(std::shared_ptr<State> state, std::string name)
        : name_(std::move(name)), tracked_(std::move(state), "DownloadedInstrument " + name_)
    {
    }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    Tracked tracked_;
};

// Holds its own copy of the patch list, so changing the setup later affects only collections
// obtained after that.
class RecordingCollection final : public DM::Collection {
public:
    RecordingCollection(std::shared_ptr<State> state, std::string name, std::vector<uint32_t> patches)
        : name_(std::move(name)), patches_(std::move(patches)), tracked_(std::move(state), "Collection " + name_)
    {
    }

    std::unique_ptr<DM::Instrument> GetInstrument(uint32_t patch) override
    {
        // Call comes first so that a request for a patch the collection lacks is logged too. The
        // patch must match exactly: with only 0x19 in the list, asking for 0x80019 gives null.
        if (!tracked_.state().Call("GetInstrument " + name_ + " " + Hex(patch)) ||
            std::find(patches_.begin(), patches_.end(), patch) == patches_.end()) {
            return nullptr;
        }
        return std::make_unique<RecordingInstrument>(tracked_.shared(), name_, patch);
    }

private:
    std::string name_;
    std::vector<uint32_t> patches_;
    Tracked tracked_;
};

// Collects events until a port reads them. Room is counted by what DM::EventBytes gives for each
// message, so a caller that misjudges the space gets a refusal here.
class RecordingBuffer final : public DM::MusicBuffer {
public:
    RecordingBuffer(std::shared_ptr<State> state, uint32_t capacity)
        : capacity_(capacity), tracked_(std::move(state), "Buffer")
    {
    }

    bool PackStructured(DM::ReferenceTime time, uint32_t channelGroup, uint32_t message) override
    {
        if (!tracked_.state().Call("PackStructured time=" + std::to_string(time) +
                                   " group=" + std::to_string(channelGroup) + " message=" + Hex(message))) {
            return false;
        }
        // The message is packed with its status in the low byte and its data bytes above. 0x5C0
        // splits into C0, 05 and 00; a program change is two bytes long on the wire, so C0 05 is
        // stored.
        const auto status = static_cast<uint8_t>(message);
        const int wire = Tessaloop::Core::Platform::ShortMessageLength(status);
        // When ShortMessageLength gives no positive length for the status, all three bytes are
        // kept.
        const std::size_t length = wire > 0 ? static_cast<std::size_t>(wire) : 3;
        const uint8_t bytes[3] = {status, static_cast<uint8_t>(message >> 8), static_cast<uint8_t>(message >> 16)};
        return Pack(time, channelGroup, std::vector<uint8_t>(bytes, bytes + length));
    }

    bool PackUnstructured(DM::ReferenceTime time, uint32_t channelGroup, uint32_t length, const uint8_t* bytes) override
    {
        if (!tracked_.state().Call("PackUnstructured time=" + std::to_string(time) +
                                   " group=" + std::to_string(channelGroup) + " length=" + std::to_string(length))) {
            return false;
        }
        // Tested before the vector is built, because building it reads length bytes from the
        // pointer. A refused message has already been logged.
        if (bytes == nullptr || length > capacity_) {
            return false;
        }
        return Pack(time, channelGroup, std::vector<uint8_t>(bytes, bytes + length));
    }

    // Empties the buffer and gives its whole capacity back. After a scripted failure the events
    // stay and would be played again.
    bool Flush() override
    {
        if (!tracked_.state().Call("Flush")) {
            return false;
        }
        std::lock_guard lock(tracked_.state().mutex);
        events_.clear();
        used_ = 0;
        return true;
    }

    // What the buffer holds, for the port that plays it.
    std::vector<PlayedMessage> Events() const
    {
        // Returns a copy made under the lock, so PlayBuffer can work on it after the mutex has
        // been released.
        std::lock_guard lock(tracked_.state().mutex);
        return events_;
    }

private:
    bool Pack(DM::ReferenceTime time, uint32_t channelGroup, std::vector<uint8_t> bytes)
    {
        const uint32_t size = DM::EventBytes(static_cast<uint32_t>(bytes.size()));
        std::lock_guard lock(tracked_.state().mutex);
        // An event that exactly fills the remaining room is accepted. One that does not fit
        // changes nothing, so earlier events stay and a smaller one may still go in.
        if (used_ + size > capacity_) {
            return false;
        }
        used_ += size;
        events_.push_back({time, std::move(bytes), channelGroup});
        return true;
    }

    uint32_t capacity_;
    uint32_t used_ = 0;
    std::vector<PlayedMessage> events_;
    Tracked tracked_;
};

// Reads the time source at each call, so a clock handed out earlier follows a later SetClock.
class RecordingClock final : public DM::ReferenceClock {
public:
    explicit RecordingClock(std::shared_ptr<State> state) : tracked_(std::move(state), "LatencyClock") {}

    bool GetTime(DM::ReferenceTime& time) override
    {
        if (!tracked_.state().Call("GetTime")) {
            return false;
        }
        RecordingDirectMusic::TimeSource now;
        {
            std::lock_guard lock(tracked_.state().mutex);
            // Copying the function keeps it valid for the call below even if SetClock replaces it
            // meanwhile.
            now = tracked_.state().clock;
        }
        // Called unlocked: a virtual clock may hold its own lock while a
        // timer callback reads this clock.
        time = now ? now() : 0;
        return true;
    }

private:
    Tracked tracked_;
};

// Starts out inactive, so Activate(true) must succeed before PlayBuffer does. The list of
// downloaded instruments lives in State, so it is common to the ports of one recording.
class RecordingPort final : public DM::Port {
public:
    explicit RecordingPort(std::shared_ptr<State> state) : tracked_(std::move(state), "Port") {}

    bool Activate(bool active) override
    {
        if (!tracked_.state().Call(std::string("Activate ") + (active ? "true" : "false"))) {
            return false;
        }
        // Reached only when the call succeeds; a failing Activate leaves the port as it was.
        active_ = active;
        return true;
    }

    std::unique_ptr<DM::ReferenceClock> GetLatencyClock() override
    {
        if (!tracked_.state().Call("GetLatencyClock")) {
            return nullptr;
        }
        return std::make_unique<RecordingClock>(tracked_.shared());
    }

    // An inactive port refuses to play, as DirectMusic's does.
    bool PlayBuffer(DM::MusicBuffer& buffer) override
    {
        // The attempt is logged even on an inactive port, so a test can see a PlayBuffer line with
        // no new played messages.
        if (!tracked_.state().Call("PlayBuffer") || !active_) {
            return false;
        }
        // The events are fetched before the lock below because Events takes the same mutex. The
        // cast throws std::bad_cast for a buffer of some other implementation. Playing does not
        // empty the buffer: without a Flush in between, a second PlayBuffer adds the same events
        // again.
        const std::vector<PlayedMessage> events = dynamic_cast<RecordingBuffer&>(buffer).Events();
        std::lock_guard lock(tracked_.state().mutex);
        auto& played = tracked_.state().played;
        played.insert(played.end(), events.begin(), events.end());
        return true;
    }

    std::unique_ptr<DM::DownloadedInstrument> DownloadInstrument(DM::Instrument& instrument, uint32_t lowNote,
                                                                 uint32_t highNote) override
    {
        // Taken while the instrument has its current patch, for example "default 0x19 as 0x80019".
        // This text is what identifies the download from here on; the note range goes only into
        // the log.
        const std::string name = dynamic_cast<RecordingInstrument&>(instrument).Name();
        if (!tracked_.state().Call("DownloadInstrument " + name + " notes=" + std::to_string(lowNote) + "-" +
                                   std::to_string(highNote))) {
            return nullptr;
        }
        {
            // The lock covers just this append and ends before the return, since the new object's
            // Tracked locks the mutex in its constructor.
            std::lock_guard lock(tracked_.state().mutex);
            tracked_.state().downloaded.push_back(name);
        }
        return std::make_unique<RecordingDownloadedInstrument>(tracked_.shared(), name);
    }

    // False for an instrument the port does not hold (unloaded already).
    bool UnloadInstrument(DM::DownloadedInstrument& instrument) override
    {
        const std::string name = dynamic_cast<RecordingDownloadedInstrument&>(instrument).Name();
        if (!tracked_.state().Call("UnloadInstrument " + name)) {
            return false;
        }
        std::lock_guard lock(tracked_.state().mutex);
        auto& downloaded = tracked_.state().downloaded;
        // Matches by name and removes one entry. If the same instrument was downloaded twice, two
        // unloads succeed and a third returns false.
        const auto held = std::find(downloaded.begin(), downloaded.end(), name);
        if (held == downloaded.end()) {
            return false;
        }
        downloaded.erase(held);
        return true;
    }

    bool Compact() override { return tracked_.state().Call("Compact"); }

private:
    bool active_ = false;
    Tracked tracked_;
};

// The entry point for the port side: it hands out ports and buffers, and passes the shared State
// on to each.
class RecordingDirectMusicObject final : public DM::DirectMusic {
public:
    explicit RecordingDirectMusicObject(std::shared_ptr<State> state) : tracked_(std::move(state), "DirectMusic") {}

    bool SetDirectSound(void* window) override
    {
        const std::string handle = window == nullptr ? "null" : Hex(reinterpret_cast<uintptr_t>(window));
        return tracked_.state().Call("SetDirectSound window=" + handle);
    }

    bool GetDefaultPort(DM::PortId& port) override
    {
        if (!tracked_.state().Call("GetDefaultPort")) {
            return false;
        }
        port = DefaultPortId;
        return true;
    }

    std::unique_ptr<DM::Port> CreatePort(const DM::PortId& port, const DM::PortParams& params) override
    {
        // The id itself is not printed; the line only says whether it was the default one. Another
        // id is logged as port=other and then refused.
        const bool known = port == DefaultPortId;
        const std::string line =
            "CreatePort voices=" + std::to_string(params.voices) + " groups=" + std::to_string(params.channelGroups) +
            " rate=" + std::to_string(params.sampleRate) + " effects=" + std::to_string(params.effectFlags) +
            " valid=" + Hex(params.validParams) + " size=" + std::to_string(params.size) +
            " audio=" + std::to_string(params.audioChannels) + " share=" + std::to_string(params.share ? 1 : 0) +
            " features=" + std::to_string(params.features) + " port=" + (known ? "default" : "other");
        // The parameters are recorded but not judged, so odd values still yield a port. Tests
        // check them through the log line.
        if (!tracked_.state().Call(line) || !known) {
            return nullptr;
        }
        return std::make_unique<RecordingPort>(tracked_.shared());
    }

    std::unique_ptr<DM::MusicBuffer> CreateMusicBuffer(const DM::BufferDesc& desc) override
    {
        if (!tracked_.state().Call("CreateMusicBuffer size=" + std::to_string(desc.size) + " flags=" +
                                   std::to_string(desc.flags) + " bytes=" + std::to_string(desc.bufferBytes))) {
            return nullptr;
        }
        // The requested byte count becomes the limit that Pack enforces.
        return std::make_unique<RecordingBuffer>(tracked_.shared(), desc.bufferBytes);
    }

private:
    Tracked tracked_;
};

// A snapshot taken by PlaySegmentEx. Moving the music time or the segment's start point afterwards
// does not alter it.
class RecordingSegmentState final : public DM::SegmentState {
public:
    RecordingSegmentState(std::shared_ptr<State> state, DM::MusicTime startTime, DM::MusicTime startPoint)
        : startTime_(startTime), startPoint_(startPoint), tracked_(std::move(state), "SegmentState")
    {
    }

    bool GetStartTime(DM::MusicTime& time) override
    {
        if (!tracked_.state().Call("GetStartTime")) {
            return false;
        }
        time = startTime_;
        return true;
    }

    bool GetStartPoint(DM::MusicTime& point) override
    {
        if (!tracked_.state().Call("GetStartPoint")) {
            return false;
        }
        point = startPoint_;
        return true;
    }

private:
    DM::MusicTime startTime_;
    DM::MusicTime startPoint_;
    Tracked tracked_;
};

class RecordingSegment final : public DM::Segment {
public:
    // Copies the values of the loaded segment, so its setters change this segment alone and a
    // later SetLoadedSegment does not reach it.
    RecordingSegment(std::shared_ptr<State> state, std::string name, const RecordingDirectMusic::LoadedSegment& loaded)
        : name_(std::move(name)), length_(loaded.length), repeats_(loaded.repeats), loopStart_(loaded.loopStart),
          loopEnd_(loaded.loopEnd), tracked_(std::move(state), "Segment " + name_)
    {
    }

    bool SetStandardMidiFile() override { return tracked_.state().Call("SetStandardMidiFile " + name_); }
    // The performance is not looked at: Download and Unload only log and report the scripted
    // result, and keep no record of which segments are downloaded.
    bool Download(DM::Performance&) override { return tracked_.state().Call("Download " + name_); }
    bool Unload(DM::Performance&) override { return tracked_.state().Call("Unload " + name_); }

    bool SetStartPoint(DM::MusicTime point) override
    {
        if (!tracked_.state().Call("SetStartPoint " + name_ + " " + std::to_string(point))) {
            return false;
        }
        // Locked separately after Call has let go of the mutex. The logging and the change are
        // therefore two steps, and another thread's line can fall between them.
        std::lock_guard lock(tracked_.state().mutex);
        startPoint_ = point;
        return true;
    }

    bool SetRepeats(uint32_t repeats) override
    {
        if (!tracked_.state().Call("SetRepeats " + name_ + " " + Hex(repeats))) {
            return false;
        }
        std::lock_guard lock(tracked_.state().mutex);
        repeats_ = repeats;
        return true;
    }

    bool SetLoopPoints(DM::MusicTime start, DM::MusicTime end) override
    {
        if (!tracked_.state().Call("SetLoopPoints " + name_ + " " + std::to_string(start) + " " +
                                   std::to_string(end))) {
            return false;
        }
        // Both ends change under one lock, so GetLoopPoints on another thread cannot see a new
        // start with an old end. The values are stored as given, without comparing them to each
        // other or to the length.
        std::lock_guard lock(tracked_.state().mutex);
        loopStart_ = start;
        loopEnd_ = end;
        return true;
    }

    bool GetLength(DM::MusicTime& length) override
    {
        if (!tracked_.state().Call("GetLength " + name_)) {
            return false;
        }
        std::lock_guard lock(tracked_.state().mutex);
        // The length comes from loading and has no setter, so it stays the same for the segment's
        // life.
        length = length_;
        return true;
    }

    bool GetRepeats(uint32_t& repeats) override
    {
        if (!tracked_.state().Call("GetRepeats " + name_)) {
            return false;
        }
        std::lock_guard lock(tracked_.state().mutex);
        repeats = repeats_;
        return true;
    }

    bool GetLoopPoints(DM::MusicTime& start, DM::MusicTime& end) override
    {
        if (!tracked_.state().Call("GetLoopPoints " + name_)) {
            return false;
        }
        std::lock_guard lock(tracked_.state().mutex);
        start = loopStart_;
        end = loopEnd_;
        return true;
    }

    const std::string& Name() const { return name_; }
    // Reads the start point without logging, so that PlaySegmentEx does not add a line the code
    // under test did not cause.
    DM::MusicTime StartPoint() const
    {
        std::lock_guard lock(tracked_.state().mutex);
        return startPoint_;
    }

private:
    std::string name_;
    DM::MusicTime length_;
    DM::MusicTime startPoint_ = 0;
    uint32_t repeats_;
    DM::MusicTime loopStart_;
    DM::MusicTime loopEnd_;
    Tracked tracked_;
};

// Stands in for playback by segments. Music time does not advance by itself; it is whatever
// SetMusicTime last set, and Stop or CloseDown leave it alone.
class RecordingPerformance final : public DM::Performance {
public:
    explicit RecordingPerformance(std::shared_ptr<State> state) : tracked_(std::move(state), "Performance") {}

    bool InitAudio(void* window, uint32_t pathType, uint32_t channels, uint32_t features) override
    {
        const std::string handle = window == nullptr ? "null" : Hex(reinterpret_cast<uintptr_t>(window));
        return tracked_.state().Call("InitAudio window=" + handle + " path=" + std::to_string(pathType) +
                                     " channels=" + std::to_string(channels) + " features=" + Hex(features));
    }

    // The state starts at the music time now, from the segment's start point.
    bool PlaySegmentEx(DM::Segment& segment, std::unique_ptr<DM::SegmentState>& state) override
    {
        const auto& played = dynamic_cast<RecordingSegment&>(segment);
        // On a scripted failure the caller's state pointer keeps what it held; it is replaced only
        // on success.
        if (!tracked_.state().Call("PlaySegmentEx " + played.Name())) {
            return false;
        }
        DM::MusicTime now = 0;
        {
            // The scope ends before the next statement because both StartPoint and the new
            // object's Tracked lock the same mutex.
            std::lock_guard lock(tracked_.state().mutex);
            now = tracked_.state().musicTime;
        }
        state = std::make_unique<RecordingSegmentState>(tracked_.shared(), now, played.StartPoint());
        return true;
    }

    bool Stop() override { return tracked_.state().Call("Stop"); }

    bool GetTime(DM::MusicTime& time) override
    {
        // Logged under its own name to keep it apart from the latency clock's GetTime. SetFails
        // must therefore be given "GetMusicTime" to make this one fail.
        if (!tracked_.state().Call("GetMusicTime")) {
            return false;
        }
        std::lock_guard lock(tracked_.state().mutex);
        time = tracked_.state().musicTime;
        return true;
    }

    bool SetMasterTempo(float factor) override
    {
        char text[32];
        // %g drops trailing zeros and keeps six significant digits, so 1.5 is logged as "1.5" and
        // 1.0 as "1".
        std::snprintf(text, sizeof text, "%g", static_cast<double>(factor));
        return tracked_.state().Call(std::string("SetMasterTempo ") + text);
    }

    bool SetMasterVolume(int32_t hundredthsOfDecibel) override
    {
        return tracked_.state().Call("SetMasterVolume " + std::to_string(hundredthsOfDecibel));
    }

    bool CloseDown() override { return tracked_.state().Call("CloseDown"); }

private:
    Tracked tracked_;
};

// Serves collections and segments from the canned data in State; it opens no real files.
class RecordingLoader final : public DM::Loader {
public:
    explicit RecordingLoader(std::shared_ptr<State> state) : tracked_(std::move(state), "Loader") {}

    bool SetSearchDirectory(const std::u16string& directory) override
    {
        // Only logged. The file lookups below do not combine this directory with the path they are
        // given.
        return tracked_.state().Call("SetSearchDirectory " + Utf8(directory));
    }

    std::unique_ptr<DM::Collection> GetDefaultCollection() override
    {
        if (!tracked_.state().Call("GetDefaultCollection")) {
            return nullptr;
        }
        std::vector<uint32_t> patches;
        {
            std::lock_guard lock(tracked_.state().mutex);
            // Copied under the lock and used after it, since constructing the collection locks the
            // mutex again.
            patches = tracked_.state().defaultPatches;
        }
        return std::make_unique<RecordingCollection>(tracked_.shared(), "default", std::move(patches));
    }

    std::unique_ptr<DM::Collection> LoadCollectionFromFile(const Tessaloop::Core::Platform::FileName& path) override
    {
        if (!tracked_.state().Call("LoadCollectionFromFile " + Utf8(path.text))) {
            return nullptr;
        }
        std::vector<uint32_t> patches;
        {
            std::lock_guard lock(tracked_.state().mutex);
            // The path must equal the AddFile text exactly, letter case included. An unknown path
            // gives null although the call itself was logged and not set to fail.
            const auto file = tracked_.state().files.find(path.text);
            if (file == tracked_.state().files.end()) {
                return nullptr;
            }
            patches = file->second;
        }
        return std::make_unique<RecordingCollection>(tracked_.shared(), Utf8(path.text), std::move(patches));
    }

    std::unique_ptr<DM::Segment> LoadSegmentFromMemory(const uint8_t* data, int64_t size) override
    {
        // The result is kept rather than acted on at once, so that the memory passed in is
        // recorded for a failing load as well.
        const bool succeeds = tracked_.state().Call("LoadSegmentFromMemory size=" + std::to_string(size));
        RecordingDirectMusic::LoadedSegment loaded;
        {
            std::lock_guard lock(tracked_.state().mutex);
            // Recorded before the null and size checks, so refused images appear in
            // SegmentMemories too. The data is neither copied nor read.
            tracked_.state().segmentMemories.push_back({data, size});
            loaded = tracked_.state().loadedSegment;
        }
        if (!succeeds || data == nullptr || size <= 0) {
            return nullptr;
        }
        // Each memory image gets the same name, so log lines cannot tell two such segments apart.
        return std::make_unique<RecordingSegment>(tracked_.shared(), "memory", loaded);
    }

    std::unique_ptr<DM::Segment> LoadSegmentFromFile(const Tessaloop::Core::Platform::FileName& path) override
    {
        if (!tracked_.state().Call("LoadSegmentFromFile " + Utf8(path.text))) {
            return nullptr;
        }
        RecordingDirectMusic::LoadedSegment loaded;
        {
            std::lock_guard lock(tracked_.state().mutex);
            // Checks only that the path was registered. The contents are those of the last
            // SetLoadedSegment, whichever file is asked for.
            if (tracked_.state().segmentFiles.count(path.text) == 0) {
                return nullptr;
            }
            loaded = tracked_.state().loadedSegment;
        }
        return std::make_unique<RecordingSegment>(tracked_.shared(), Utf8(path.text), loaded);
    }

private:
    Tracked tracked_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const PlayedMessage& message)
{
    out << "t=" << message.time << " group " << message.channelGroup << ':';
    for (const uint8_t byte : message.bytes) {
        // Holds exactly a space, two digits and the terminator.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        out << hex;
    }
    return out;
}

// The State made here is handed to every object the Create functions return, and they pass it on
// to the ones they make.
RecordingDirectMusic::RecordingDirectMusic() : state_(std::make_shared<State>()) {}

RecordingDirectMusic::~RecordingDirectMusic() = default;

void RecordingDirectMusic::SetFails(const std::string& call, bool fails)
{
    std::lock_guard lock(state_->mutex);
    if (fails) {
        // Takes effect from the next call of that name, on objects already handed out as well.
        // Adding a name twice is harmless, as is erasing one that is not there.
        state_->failing.insert(call);
    } else {
        state_->failing.erase(call);
    }
}

void RecordingDirectMusic::SetInitializeResult(bool initialized)
{
    std::lock_guard lock(state_->mutex);
    state_->initializeResult = initialized;
}

void RecordingDirectMusic::SetDefaultCollection(std::vector<uint32_t> patches)
{
    std::lock_guard lock(state_->mutex);
    state_->defaultPatches = std::move(patches);
}

void RecordingDirectMusic::AddFile(const std::u16string& path, std::vector<uint32_t> patches)
{
    std::lock_guard lock(state_->mutex);
    // Adding the same path again replaces its patches.
    state_->files[path] = std::move(patches);
}

void RecordingDirectMusic::SetCurrentDirectory(const std::u16string& directory)
{
    std::lock_guard lock(state_->mutex);
    state_->currentDirectory = directory;
}

void RecordingDirectMusic::SetClock(TimeSource now)
{
    std::lock_guard lock(state_->mutex);
    // An empty function puts the clocks back to 0.
    state_->clock = std::move(now);
}

void RecordingDirectMusic::SetMusicTime(DM::MusicTime now)
{
    std::lock_guard lock(state_->mutex);
    state_->musicTime = now;
}

void RecordingDirectMusic::SetLoadedSegment(const LoadedSegment& segment)
{
    std::lock_guard lock(state_->mutex);
    // Segments already loaded keep the values they were given.
    state_->loadedSegment = segment;
}

void RecordingDirectMusic::AddSegmentFile(const std::u16string& path)
{
    std::lock_guard lock(state_->mutex);
    state_->segmentFiles.insert(path);
}

std::vector<RecordingDirectMusic::SegmentMemory> RecordingDirectMusic::SegmentMemories() const
{
    std::lock_guard lock(state_->mutex);
    return state_->segmentMemories;
}

std::vector<std::string> RecordingDirectMusic::Calls() const
{
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<std::string> RecordingDirectMusic::CallsStartingWith(const std::string& prefix) const
{
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> calls;
    for (const std::string& call : state_->calls) {
        // A line shorter than the prefix does not match, and an empty prefix matches every line.
        // "GetDefault" finds both GetDefaultPort and GetDefaultCollection, so use a prefix long
        // enough to name one call.
        if (call.compare(0, prefix.size(), prefix) == 0) {
            calls.push_back(call);
        }
    }
    return calls;
}

std::size_t RecordingDirectMusic::CountOf(const std::string& prefix) const
{
    return CallsStartingWith(prefix).size();
}

void RecordingDirectMusic::ClearCalls()
{
    std::lock_guard lock(state_->mutex);
    // Clears the log alone: played messages, downloads, scripted failures and the object count
    // stay.
    state_->calls.clear();
}

std::vector<PlayedMessage> RecordingDirectMusic::PlayedMessages() const
{
    std::lock_guard lock(state_->mutex);
    return state_->played;
}

std::size_t RecordingDirectMusic::PlayedMessageCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->played.size();
}

std::vector<PlayedMessage> RecordingDirectMusic::PlayedMessagesSince(std::size_t first) const
{
    std::lock_guard lock(state_->mutex);
    // Also keeps the begin iterator below from going past the end. With five messages played,
    // first = 3 gives the last two and first = 5 gives none. A test can take PlayedMessageCount as
    // a mark and pass it here later.
    if (first >= state_->played.size()) {
        return {};
    }
    return {state_->played.begin() + static_cast<std::ptrdiff_t>(first), state_->played.end()};
}

void RecordingDirectMusic::ClearPlayedMessages()
{
    std::lock_guard lock(state_->mutex);
    // Counts taken before this no longer fit as an index for PlayedMessagesSince, because
    // numbering starts again at 0.
    state_->played.clear();
}

std::vector<std::string> RecordingDirectMusic::DownloadedInstruments() const
{
    std::lock_guard lock(state_->mutex);
    return state_->downloaded;
}

int RecordingDirectMusic::LiveObjects() const
{
    std::lock_guard lock(state_->mutex);
    // Counts the objects handed out, not the recording itself. It is 0 once they have all been
    // destroyed.
    return state_->liveObjects;
}

int RecordingDirectMusic::ComInitializations() const
{
    std::lock_guard lock(state_->mutex);
    return state_->comInitializations;
}

bool RecordingDirectMusic::Initialize()
{
    // The result of Call is dropped: SetFails("Initialize") has no effect, and the return value
    // comes from initializeResult alone.
    state_->Call("Initialize");
    std::lock_guard lock(state_->mutex);
    if (state_->initializeResult) {
        ++state_->comInitializations;
    }
    return state_->initializeResult;
}

void RecordingDirectMusic::Uninitialize()
{
    state_->Call("Uninitialize");
    std::lock_guard lock(state_->mutex);
    // Subtracts without a check, so an Uninitialize that no successful Initialize preceded takes
    // the count below 0, where a test can notice it.
    --state_->comInitializations;
}

std::unique_ptr<DM::DirectMusic> RecordingDirectMusic::CreateDirectMusic()
{
    // The refused attempt is in the log but makes no object, so no Release line follows for it.
    if (!state_->Call("CreateDirectMusic")) {
        return nullptr;
    }
    return std::make_unique<RecordingDirectMusicObject>(state_);
}

std::unique_ptr<DM::Loader> RecordingDirectMusic::CreateLoader()
{
    if (!state_->Call("CreateLoader")) {
        return nullptr;
    }
    return std::make_unique<RecordingLoader>(state_);
}

std::unique_ptr<DM::Performance> RecordingDirectMusic::CreatePerformance()
{
    if (!state_->Call("CreatePerformance")) {
        return nullptr;
    }
    return std::make_unique<RecordingPerformance>(state_);
}

std::u16string RecordingDirectMusic::CurrentDirectory()
{
    // Logged only; this call returns the directory even if its name is set to fail.
    state_->Call("CurrentDirectory");
    std::lock_guard lock(state_->mutex);
    return state_->currentDirectory;
}

}  // namespace TslTest
