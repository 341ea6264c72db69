// Offline rendering of real songs through the built-in synthesizer, against
// Debian's fluidsynth command on the same song, SoundFont, rate and length:
//
//   fluidsynth -ni -F out.wav -r 44100 SOUNDFONT SONG.mid
//
// Ours renders as a player on virtual time would: a 1 ms timer of a virtual
// clock sends the song's events through the synthesizer's MIDI port, and the
// offline renderer writes the same 16-bit WAV. Times are CPU seconds (user +
// system) and wall seconds, the best of --repeat runs. fluidsynth's start-up
// and SoundFont loading are measured on an empty song and taken off its
// times; our engine is created outside the measurement.
//
// Then the parts: what writing 16-bit instead of float costs, and what
// splitting the rendering at each message's frame costs.
//
// Usage: tsl_bench_synth_render [--soundfont PATH] [--repeat N] [SONG.mid ...]
// Without songs: three of openttd-openmsx and planetblupi-music-midi.

#include "base/TimeUnits.h"
#include "platform/time/VirtualClock.h"
#include "synth/OfflineRenderer.h"
#include "synth/SynthEngine.h"
#include "synth/SynthMidiOutPort.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tessaloop::Core::Platform;
using Tessaloop::Core::FrameAtNanoseconds;
using namespace Tessaloop::Core::Synth;

// Each song is parsed into messages stamped in nanoseconds, and fluidsynth renders the same file
// as a child process. The frame count of the WAV it leaves then tells our side how much to render,
// so fluidsynth has to run first for every song. Start-up times are taken before the song loop
// because they are subtracted inside it. The first readable song is kept for the later part
// measurements, which compare variants of the same rendering and report differences. Each
// measurement builds a fresh engine, so no voices or queued messages carry over from one to the
// next.
constexpr int32_t Rate = 44100;
constexpr int64_t NanosecondsPerSecond = 1'000'000'000;

// ---------------------------------------------------------------------------
// A small Standard MIDI File reader: every channel and system-exclusive
// message of every track, merged in time order, timed by the tempo map.

struct SongEvent {
    // Time from the start of the song, with all tempo changes already applied.
    int64_t ns = 0;
    std::vector<uint8_t> bytes;  // a channel message, or F0 ... F7
};

// A bounded cursor over borrowed bytes, which must outlive it. Reading past the end yields zeros
// and does not move, so a truncated file ends the parsing loops instead of running beyond the
// buffer.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return position_ >= size_; }
    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint8_t Peek() const { return position_ < size_ ? data_[position_] : 0; }
    // Takes the most significant byte first: 0x01 0xE0 gives 1 * 256 + 224 = 480. Widths up to 4
    // fit the result.
    uint32_t Big(int width)
    {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            value = (value << 8) | Byte();
        }
        return value;
    }
    // Joins seven bits from each byte until one has its top bit clear: 0x81 0x48 gives 1 * 128 +
    // 72 = 200. It stops after four bytes at the latest, and a value cut off by the end of the
    // data stops at the zero that Byte returns there.
    uint32_t Vlq()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = Byte();
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) {
                break;
            }
        }
        return value;
    }
    const uint8_t* Here() const { return data_ + std::min(position_, size_); }
    // A count larger than what is left stops at the end, so a chunk or event length taken from the
    // file can be passed in unchecked.
    void Skip(size_t count) { position_ = std::min(size_, position_ + count); }
    size_t Left() const { return size_ - std::min(position_, size_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// An event on its track's tick scale, before the tempo map is applied. A channel or exclusive
// message leaves tempo at 0; a tempo event carries no bytes and is used up when ticks become
// nanoseconds.
struct TrackEvent {
    uint64_t tick = 0;
    uint32_t tempo = 0;  // microseconds per quarter for a tempo event, else 0
    std::vector<uint8_t> bytes;
};

// Appends to song and returns false for a file it cannot use, including one that holds no messages
// at all. It works in two passes: first it collects the events of all tracks by tick, then it
// sorts them and converts ticks to time, since a tempo change in one track applies to every other.
bool ReadSong(const std::string& path, std::vector<SongEvent>& song)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ByteReader header(file.data(), file.size());
    // A file that cannot be opened arrives here as an empty vector, reads as zeros and is refused
    // by this same test.
    if (header.Big(4) != 0x4D546864 || header.Big(4) != 6) {
        return false;
    }
    header.Big(2);  // format
    const uint32_t trackCount = header.Big(2);
    const uint32_t division = header.Big(2);
    // Zero is refused as well because the tick conversion below divides by this value.
    if (division == 0 || (division & 0x8000) != 0) {
        return false;  // SMPTE time is not needed for these songs
    }

    std::vector<TrackEvent> events;
    for (uint32_t track = 0; track < trackCount && !header.AtEnd(); ++track) {
        const uint32_t type = header.Big(4);
        const uint32_t length = header.Big(4);
        // The track gets its own reader, cut to the chunk's length or to what the file still
        // holds, so a damaged event cannot run on into the next chunk.
        ByteReader chunk(header.Here(), std::min<size_t>(length, header.Left()));
        // The outer reader moves on before the type is looked at; that way chunks of other types
        // are passed over and the next header is found however the track's parsing ends.
        header.Skip(length);
        if (type != 0x4D54726B) {
            continue;
        }
        uint64_t tick = 0;
        // Running status belongs to one track. Starting at 0 makes a track that opens with a data
        // byte fall through to the refusal at the end of the chain.
        uint8_t running = 0;
        while (!chunk.AtEnd()) {
            tick += chunk.Vlq();
            uint8_t status = chunk.Peek();
            // The byte is only peeked at, because under running status it is already the first
            // data byte and must stay unread. After 90 3C 64, the bytes 00 3E 64 are a delta time
            // of 0 and a second note-on that reuses 90.
            if (status < 0x80) {
                status = running;
            } else {
                chunk.Byte();
            }
            TrackEvent event;
            event.tick = tick;
            if (status == 0xFF) {
                const uint8_t meta = chunk.Byte();
                const uint32_t size = chunk.Vlq();
                // The size is read for every meta event, so those not used here can be stepped
                // over without knowing their layout.
                if (meta == 0x51 && size == 3) {
                    event.tempo = chunk.Big(3);
                    events.push_back(std::move(event));
                } else {
                    chunk.Skip(size);
                }
                // The end-of-track event closes the track even if bytes remain in its chunk.
                if (meta == 0x2F) {
                    break;
                }
            } else if (status == 0xF0) {
                const uint32_t size = chunk.Vlq();
                // The file puts a length between F0 and the data, which must not be sent. F0 05 7E
                // 7F 09 01 F7 is therefore stored as F0 7E 7F 09 01 F7, with the closing F7 coming
                // from the data itself.
                event.bytes.push_back(0xF0);
                event.bytes.insert(event.bytes.end(), chunk.Here(),
                                   chunk.Here() + std::min<size_t>(size, chunk.Left()));
                chunk.Skip(size);
                events.push_back(std::move(event));
            } else if (status == 0xF7) {
                // Continuation and escape packets are stepped over and do not reach the
                // synthesizer.
                chunk.Skip(chunk.Vlq());
            } else if (status >= 0x80) {
                running = status;
                // The mask keeps the top three bits, which program change and channel pressure
                // share: 0xC5 and 0xD3 both give 0xC0 and take one data byte, while 0x93 gives
                // 0x80 and takes two.
                const int dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;
                event.bytes.push_back(status);
                for (int i = 0; i < dataBytes; ++i) {
                    event.bytes.push_back(chunk.Byte());
                }
                events.push_back(std::move(event));
            } else {
                return false;  // a data byte without a running status
            }
        }
    }
    // The sort must be stable. Events on the same tick keep their order within a track, such as a
    // program change ahead of its note, and earlier tracks stay ahead of later ones.
    std::stable_sort(events.begin(), events.end(),
                     [](const TrackEvent& a, const TrackEvent& b) { return a.tick < b.tick; });

    // Times are counted from the last tempo change, since ticks before it had another length. With
    // 96 ticks per quarter, tick 96 at the initial tempo is 500,000,000 ns. If the tempo becomes
    // 250,000 there, tick 144 is 500,000,000 + 48 * 250,000 * 1000 / 96 = 625,000,000 ns.
    uint64_t baseTick = 0;
    int64_t baseNs = 0;
    // Until the first tempo event a quarter note lasts half a second, the Standard MIDI File
    // default.
    uint32_t tempo = 500'000;
    for (TrackEvent& event : events) {
        // Multiplying before dividing keeps the fraction of a tick's length that an early division
        // would drop; at most a nanosecond is lost per conversion.
        const auto ns = baseNs + static_cast<int64_t>((event.tick - baseTick) * tempo * 1000 / division);
        if (event.tempo != 0) {
            baseTick = event.tick;
            baseNs = ns;
            tempo = event.tempo;
            continue;
        }
        song.push_back({ns, std::move(event.bytes)});
    }
    return !song.empty();
}

// ---------------------------------------------------------------------------
// Measuring.

struct Times {
    double cpu = 0;
    double wall = 0;
};

// The two minima are taken separately, so the CPU and wall figures of a result may come from
// different runs.
Times Best(const Times& a, const Times& b)
{
    return {std::min(a.cpu, b.cpu), std::min(a.wall, b.wall)};
}

// Counts the calling thread only. Work that an engine or library hands to another thread would
// show in the wall time but not here.
double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts on construction through its member initializers, so where the object is declared decides
// what is measured. Elapsed does not stop it and can be read again.
class Stopwatch {
public:
    Times Elapsed() const { return {ThreadCpuSeconds() - cpu_, WallSeconds() - wall_}; }

private:
    double cpu_ = ThreadCpuSeconds();
    double wall_ = WallSeconds();
};

// Runs a command with its output discarded; its CPU time is the child's user
// and system time, all of its threads.
Times RunCommand(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // The pointers borrow from arguments, which stays alive until the child has been waited for.
    // The array ends in a null pointer because execvp finds its length that way.
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const double start = WallSeconds();
    const pid_t child = ::fork();
    // The child sends both output streams to /dev/null and becomes the command. If that fails,
    // _exit ends it without flushing the stdio buffers copied from the parent, which would print
    // pending text twice, and status 127 reaches the check below.
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // wait4 fills in the usage of this one child, so earlier commands do not add to the figure.
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double wall = WallSeconds() - start;
    // A command that was killed or returned an error has no meaningful time, so the whole
    // benchmark ends here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", arguments[0].c_str());
        std::exit(1);
    }
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), wall};
}

// A frame is one sample for each channel, so a second of stereo counts as 44,100. Returns -1 if
// the file cannot be opened.
int64_t WavFrames(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return -1;
    }
    sf_close(file);
    return info.frames;
}

// Ends the program on failure, so callers use the result without checking it. Callers that time
// rendering do this before starting their stopwatch.
std::shared_ptr<SynthEngine> MakeEngine(const std::string& soundFont)
{
    std::string error;
    SynthEngineOptions options;
    options.soundFontPath = soundFont;
    std::shared_ptr<SynthEngine> engine = SynthEngine::Create(options, error);
    if (!engine) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return engine;
}

// Expects at least the status byte in the event. Data bytes a message does not have are passed as
// 0, so the program change C0 13 goes out as C0, 13, 0.
void Send(SynthMidiOutPort& port, const SongEvent& event)
{
    if (event.bytes[0] == 0xF0) {
        port.SendLongMessage(event.bytes.data(), static_cast<int32_t>(event.bytes.size()));
    } else {
        port.SendShortMessage(event.bytes[0], event.bytes.size() > 1 ? event.bytes[1] : 0,
                              event.bytes.size() > 2 ? event.bytes[2] : 0);
    }
}

// The song as a player on virtual time plays it into the offline renderer.
Times RenderThroughPlayerPath(const std::string& soundFont, const std::vector<SongEvent>& song, int64_t frames,
                              const std::string& wavPath, WavSampleFormat format)
{
    const std::shared_ptr<SynthEngine> engine = MakeEngine(soundFont);
    VirtualClock clock;
    std::string error;
    // The renderer and the timer work on references to these locals, so the engine and the clock
    // are declared first and destroyed last.
    auto renderer = OfflineRenderer::Create(*engine, clock, wavPath, format, error);
    if (!renderer) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    SynthMidiOutPort port(std::make_unique<EngineOutput>(engine, renderer->NowFrameSource()));
    // The cursor only moves forward, so each message goes out once and in song order. This relies
    // on ReadSong having sorted the song by time.
    size_t next = 0;
    const auto sendDue = [&](int64_t now) {
        for (; next < song.size() && song[next].ns <= now; ++next) {
            Send(port, song[next]);
        }
    };
    const Stopwatch stopwatch;
    // Messages at time zero are sent before the clock moves at all, without waiting for a timer
    // call.
    sendDue(0);
    // Messages leave on the timer's calls, not at their exact times: with calls on whole
    // milliseconds, one due at 1.4 ms is sent at 2 ms.
    auto timer = clock.StartPeriodicTimer(1, [&](int64_t) { sendDue(clock.NowNanoseconds()); });
    // Rounded up so that the last frame is complete. One frame lasts 22,675.7 ns; advancing 22,675
    // ns would stop short of its end, while 22,676 ns passes it.
    clock.AdvanceNanoseconds((frames * NanosecondsPerSecond + Rate - 1) / Rate);
    // The timer goes before the renderer is finished, so no callback can send into a finished
    // rendering. Finish itself still lies within the measured time.
    timer.reset();
    renderer->Finish();
    const Times elapsed = stopwatch.Elapsed();
    // The comparison holds only if both programs rendered the same amount of audio, so a different
    // length ends the run.
    if (renderer->FramesWritten() != frames) {
        std::fprintf(stderr, "wrote %lld frames, expected %lld\n", static_cast<long long>(renderer->FramesWritten()),
                     static_cast<long long>(frames));
        std::exit(1);
    }
    return elapsed;
}

enum class Stamping {
    Exact,       // each message at its own frame: the rendering is split there
    BlockStart,  // each message at the start of the render block it falls in: no splits
};

// The engine alone, rendered in blocks into memory; the messages of a block
// are queued just before it.
Times RenderEngineOnly(const std::string& soundFont, const std::vector<SongEvent>& song, int64_t frames,
                       Stamping stamping, int32_t blockFrames = 4096)
{
    const std::shared_ptr<SynthEngine> engine = MakeEngine(soundFont);
    // Interleaved stereo, two floats per frame.
    std::vector<float> buffer(static_cast<size_t>(blockFrames) * 2);
    size_t next = 0;
    const Stopwatch stopwatch;
    for (int64_t rendered = 0; rendered < frames;) {
        // The last block may be shorter: 10,000 frames are rendered as 4096, 4096 and 1808.
        const auto count = static_cast<int32_t>(std::min<int64_t>(blockFrames, frames - rendered));
        for (; next < song.size(); ++next) {
            const int64_t frame = FrameAtNanoseconds(song[next].ns, Rate);
            // This message belongs to a later block and the cursor stays on it. Messages at or
            // beyond the last frame are never queued.
            if (frame >= rendered + count) {
                break;
            }
            // For the block that begins at frame 4096, a message at frame 5000 is stamped 5000 in
            // one mode and 4096 in the other. Both modes queue the same messages in the same
            // blocks, so the stamp is the only difference in the work.
            const int64_t stamp = stamping == Stamping::Exact ? frame : rendered;
            const SongEvent& event = song[next];
            if (event.bytes[0] == 0xF0) {
                engine->QueueLongMessage(stamp, event.bytes.data(), static_cast<int32_t>(event.bytes.size()));
            } else {
                engine->QueueShortMessage(stamp, event.bytes[0], event.bytes.size() > 1 ? event.bytes[1] : 0,
                                          event.bytes.size() > 2 ? event.bytes[2] : 0);
            }
        }
        engine->Render(buffer.data(), count);
        rendered += count;
    }
    return stopwatch.Elapsed();
}

// A held eight-note organ chord for ten seconds with an expression change
// every `interval` frames, each at its frame or at the start of its block:
// the cost of one message, and of one split.
Times RenderDenseMessages(const std::string& soundFont, int64_t interval, Stamping stamping, int64_t& messages)
{
    const std::shared_ptr<SynthEngine> engine = MakeEngine(soundFont);
    // The loop renders whole blocks, so it covers 108 * 4096 = 442,368 frames, a little over ten
    // seconds. The excess is the same in every variant and cancels out in the differences.
    constexpr int64_t Frames = 10 * Rate;
    constexpr int32_t Block = 4096;
    engine->QueueShortMessage(0, 0xC0, 19, 0);
    // Eight keys, from 48 to 69 in steps of three, that are never released.
    for (uint8_t key = 48; key < 72; key += 3) {
        engine->QueueShortMessage(0, 0x90, key, 90);
    }
    std::vector<float> buffer(Block * 2);
    messages = 0;
    // Starting at frame 1 keeps even the first message off the block start, so exact stamping has
    // to split there. An interval of 1024 gives frames 1, 1025, 2049 and 3073 in the first block,
    // four per block and 432 in all.
    int64_t nextMessage = 1;
    const Stopwatch stopwatch;
    for (int64_t rendered = 0; rendered < Frames; rendered += Block) {
        for (; nextMessage < rendered + Block; nextMessage += interval) {
            // The value runs from 100 to 126 and starts over, so consecutive messages always
            // differ and stay within seven bits.
            engine->QueueShortMessage(stamping == Stamping::Exact ? nextMessage : rendered, 0xB0, 11,
                                      static_cast<uint8_t>(100 + messages % 27));
            ++messages;
        }
        engine->Render(buffer.data(), Block);
    }
    return stopwatch.Elapsed();
}

// libsndfile writing rendered audio as 16-bit integers or as floats.
double WriteSeconds(const std::vector<float>& audio, int format, const std::string& path, int repeat)
{
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // Samples beyond full scale are clipped when converted to integers instead of wrapping around.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const Stopwatch stopwatch;
    for (int i = 0; i < repeat; ++i) {
        sf_writef_float(file, audio.data(), static_cast<sf_count_t>(audio.size() / 2));
    }
    // Closing comes before the stopwatch is read, so the final flush and header update are
    // counted. Only CPU time is returned, which leaves out waiting for the disk.
    sf_close(file);
    return stopwatch.Elapsed().cpu;
}

std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string MakeTempDir()
{
    // mkdtemp replaces the six X characters in place, so the same string holds the finished path
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tsl-bench-synth-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// The smallest song: one track that ends at once.
void WriteEmptySong(const std::string& path)
{
    // Format 0, one track, 96 ticks per quarter, and a four-byte track holding a delta time of 0
    // and the end-of-track event. ReadSong would refuse it for having no messages; it is given to
    // fluidsynth only.
    const uint8_t bytes[] = {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,    0,
                             96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // fluidsynth opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string soundFont;
    int repeat = 2;
    std::vector<std::string> songs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--soundfont" && i + 1 < argc) {
            soundFont = argv[++i];
        } else if (argument == "--repeat" && i + 1 < argc) {
            // Text that is not a number reads as 0 and is raised to one run, so each minimum below
            // has at least one result.
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            songs.push_back(argument);
        }
    }
    if (songs.empty()) {
        for (const char* song : {"/usr/share/games/openttd/baseset/openmsx/tttheme2.mid",
                                 "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid",
                                 "/usr/share/planetblupi/music/music004.mid"}) {
            if (std::filesystem::exists(song)) {
                songs.emplace_back(song);
            }
        }
    }
    if (songs.empty()) {
        std::fprintf(stderr, "no songs: install openttd-openmsx and planetblupi-music-midi, or name some\n");
        return 1;
    }
    if (soundFont.empty()) {
        // Asks an engine which SoundFont it loaded, so that fluidsynth can be given the same file
        // by name.
        soundFont = MakeEngine({})->SoundFontPath();
    }
    const std::string dir = MakeTempDir();
    const std::string emptySong = dir + "/empty.mid";
    WriteEmptySong(emptySong);
    const std::string theirWav = dir + "/fluidsynth.wav";
    const std::string ourWav = dir + "/ours.wav";

    // A starting value far above any real run, so the first result replaces it.
    Times startup{1e9, 1e9};
    for (int r = 0; r < repeat; ++r) {
        // The text 44100 must agree with Rate: the frame count of fluidsynth's WAV is later used
        // as a length at Rate.
        startup = Best(startup, RunCommand({"fluidsynth", "-ni", "-F", theirWav, "-r", "44100", soundFont, emptySong}));
    }
    Times engineLoad{1e9, 1e9};
    for (int r = 0; r < repeat; ++r) {
        const Stopwatch stopwatch;
        // The engine is a temporary and is destroyed at the end of this statement, so its
        // destruction is part of the time reported as creation and load.
        MakeEngine(soundFont);
        engineLoad = Best(engineLoad, stopwatch.Elapsed());
    }
    std::printf("SoundFont %s\n", soundFont.c_str());
    std::printf("fluidsynth start-up and load (empty song): %.3f s CPU, %.3f s wall\n", startup.cpu, startup.wall);
    std::printf("our engine creation and load:              %.3f s CPU (this thread), %.3f s wall\n\n", engineLoad.cpu,
                engineLoad.wall);
    std::printf("%-22s %8s %7s | %-17s | %-17s | %-13s\n", "song", "audio s", "events", "fluidsynth CPU/wall",
                "ours CPU/wall", "ours/theirs");

    double theirTotal = 0;
    double ourTotal = 0;
    std::vector<SongEvent> firstSong;
    int64_t firstFrames = 0;
    for (const std::string& path : songs) {
        std::vector<SongEvent> song;
        if (!ReadSong(path, song)) {
            std::fprintf(stderr, "%s: not a song this reader takes\n", path.c_str());
            continue;
        }
        Times theirs{1e9, 1e9};
        for (int r = 0; r < repeat; ++r) {
            theirs = Best(theirs, RunCommand({"fluidsynth", "-ni", "-F", theirWav, "-r", "44100", soundFont, path}));
        }
        // What remains is the cost of rendering and writing, comparable with our time, which
        // begins after the engine exists.
        theirs.cpu -= startup.cpu;
        theirs.wall -= startup.wall;
        const int64_t frames = WavFrames(theirWav);
        Times ours{1e9, 1e9};
        for (int r = 0; r < repeat; ++r) {
            ours = Best(ours, RenderThroughPlayerPath(soundFont, song, frames, ourWav, WavSampleFormat::Pcm16));
        }
        theirTotal += theirs.cpu;
        ourTotal += ours.cpu;
        std::printf("%-22s %8.1f %7zu | %7.2f / %7.2f | %7.2f / %7.2f | %5.3f / %5.3f\n",
                    std::filesystem::path(path).filename().string().c_str(), static_cast<double>(frames) / Rate,
                    song.size(), theirs.cpu, theirs.wall, ours.cpu, ours.wall, ours.cpu / theirs.cpu,
                    ours.wall / theirs.wall);
        if (firstSong.empty()) {
            firstSong = song;
            firstFrames = frames;
        }
    }
    // The ratio is taken from sums, so long songs weigh more than short ones. It stays unprinted
    // if no song could be read, and missing the target does not change the exit status.
    if (ourTotal > 0) {
        std::printf("\nall songs, CPU: ours / fluidsynth = %.3f (our speed = %.3f of fluidsynth's; target >= 0.95)\n",
                    ourTotal / theirTotal, theirTotal / ourTotal);
    }

    if (!firstSong.empty()) {
        const double audioSeconds = static_cast<double>(firstFrames) / Rate;
        std::printf("\nParts, on the first song (%.1f s of audio), CPU seconds, best of %d:\n", audioSeconds, repeat);
        Times pcm16{1e9, 1e9};
        Times float32{1e9, 1e9};
        Times exact{1e9, 1e9};
        Times blockStart{1e9, 1e9};
        // The four variants take turns within each round, so a change in the machine's load over
        // time does not fall on one of them alone.
        for (int r = 0; r < repeat; ++r) {
            pcm16 =
                Best(pcm16, RenderThroughPlayerPath(soundFont, firstSong, firstFrames, ourWav, WavSampleFormat::Pcm16));
            float32 = Best(
                float32, RenderThroughPlayerPath(soundFont, firstSong, firstFrames, ourWav, WavSampleFormat::Float32));
            exact = Best(exact, RenderEngineOnly(soundFont, firstSong, firstFrames, Stamping::Exact));
            blockStart = Best(blockStart, RenderEngineOnly(soundFont, firstSong, firstFrames, Stamping::BlockStart));
        }
        std::printf("  player path, 16-bit WAV  %7.3f\n", pcm16.cpu);
        std::printf("  player path, float WAV   %7.3f\n", float32.cpu);
        std::printf("  engine only, exact frames (split at every message)   %7.3f\n", exact.cpu);
        std::printf("  engine only, at block starts (no splits)              %7.3f\n", blockStart.cpu);
        std::printf("  => splitting at message frames: %+.3f s (%+.2f %%)\n", exact.cpu - blockStart.cpu,
                    100.0 * (exact.cpu - blockStart.cpu) / blockStart.cpu);
        std::printf("  => timer, spans and WAV writing over the engine alone: %+.3f s (%+.2f %%)\n",
                    pcm16.cpu - exact.cpu, 100.0 * (pcm16.cpu - exact.cpu) / exact.cpu);

        // Pure conversion: ten seconds of the song's audio written 60 times.
        const std::shared_ptr<SynthEngine> engine = MakeEngine(soundFont);
        // The song's short messages are queued at once with their exact frames; exclusive messages
        // are left out. Only the first ten seconds are rendered, to get realistic samples for the
        // writing test.
        for (const SongEvent& event : firstSong) {
            if (event.bytes[0] != 0xF0) {
                engine->QueueShortMessage(FrameAtNanoseconds(event.ns, Rate), event.bytes[0],
                                          event.bytes.size() > 1 ? event.bytes[1] : 0,
                                          event.bytes.size() > 2 ? event.bytes[2] : 0);
            }
        }
        std::vector<float> audio(static_cast<size_t>(10 * Rate) * 2);
        engine->Render(audio.data(), 10 * Rate);
        // Sixty passes over ten seconds make the 600 s used as the divisor below, 26,460,000
        // frames. A difference of 0.2646 s would therefore print as 10 ns per frame.
        const double toPcm16 = WriteSeconds(audio, SF_FORMAT_PCM_16, dir + "/pcm16.wav", 60);
        const double toFloat = WriteSeconds(audio, SF_FORMAT_FLOAT, dir + "/float.wav", 60);
        std::printf("  libsndfile, 600 s of audio: 16-bit %.3f s, float %.3f s => 16-bit conversion %.1f ns/frame\n",
                    toPcm16, toFloat, (toPcm16 - toFloat) * 1e9 / (600.0 * Rate));

        // The same song twice, with the SoundFont's reverb and chorus: the
        // same bytes, in both formats.
        for (const WavSampleFormat format : {WavSampleFormat::Pcm16, WavSampleFormat::Float32}) {
            const std::string again = dir + "/again.wav";
            RenderThroughPlayerPath(soundFont, firstSong, firstFrames, ourWav, format);
            RenderThroughPlayerPath(soundFont, firstSong, firstFrames, again, format);
            std::printf("  rendered twice (%s): %s\n", format == WavSampleFormat::Pcm16 ? "16-bit" : "float",
                        FileBytes(ourWav) == FileBytes(again) ? "identical bytes" : "DIFFERENT BYTES");
        }
    }

    std::printf("\nMessages on a held eight-voice chord (10 s of audio), CPU seconds:\n");
    int64_t baselineMessages = 0;
    Times baseline{1e9, 1e9};
    for (int r = 0; r < repeat; ++r) {
        // The interval lies far beyond the rendered length, so only the message at frame 1 is sent
        // and baselineMessages becomes 1.
        baseline = Best(baseline, RenderDenseMessages(soundFont, 1 << 30, Stamping::Exact, baselineMessages));
    }
    std::printf("  no message: %.3f\n", baseline.cpu);
    for (const int64_t interval : {1024, 64, 8, 1}) {
        int64_t messages = 0;
        Times exact{1e9, 1e9};
        Times atBlockStart{1e9, 1e9};
        for (int r = 0; r < repeat; ++r) {
            exact = Best(exact, RenderDenseMessages(soundFont, interval, Stamping::Exact, messages));
            atBlockStart = Best(atBlockStart, RenderDenseMessages(soundFont, interval, Stamping::BlockStart, messages));
        }
        // The baseline already contains one message, so it is taken off the count: 432 messages at
        // an interval of 1024 are divided as 431.
        const auto count = static_cast<double>(messages - baselineMessages);
        // Block-start stamping minus the baseline gives the cost of handling a message; exact
        // stamping minus block-start stamping gives the extra cost of splitting the rendering for
        // it.
        std::printf("  every %4lld frames (%6lld messages): at their frames %.3f, at block starts %.3f"
                    " => %4.0f ns per message, %4.0f ns per split\n",
                    static_cast<long long>(interval), static_cast<long long>(messages), exact.cpu, atBlockStart.cpu,
                    (atBlockStart.cpu - baseline.cpu) * 1e9 / count, (exact.cpu - atBlockStart.cpu) * 1e9 / count);
    }

    std::filesystem::remove_all(dir);
    return 0;
}
