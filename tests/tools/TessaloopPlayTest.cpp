// tessaloop-play as its users meet it: the built program runs on songs each
// test writes, and is judged by its exit code, what it prints and the WAV
// files it writes or must not write. Nothing plays live: --info and --wav
// need no sound device.
#include "CaseName.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "api/OutputKinds.h"
#include "device/DeviceIds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// No file the tool writes here comes near this; a render that does not end
// meets it within a second and is ended by SIGXFSZ instead of filling the disk.
constexpr rlim_t FileSizeLimit = 64 << 20;

// Runs the tool with `arguments` and waits for it. Standard input is empty,
// so that it reads no keys; it must not start a JACK server of its own. With
// `writeLimit`, a write past that many bytes of a file fails (EFBIG) instead
// of ending the tool.
Outcome RunTool(const std::vector<std::string>& arguments, const fs::path& scratch,
                std::optional<rlim_t> writeLimit = std::nullopt)
{
    const std::string outPath = (scratch / "stdout.txt").string();
    const std::string errPath = (scratch / "stderr.txt").string();
    std::vector<std::string> words{TSL_PLAY_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::string noJack = "JACK_NO_START_SERVER=1";
    std::vector<char*> envp{noJack.data()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        envp.push_back(*variable);
    }
    envp.push_back(nullptr);

    Outcome outcome;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return outcome;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        const rlimit limit{writeLimit.value_or(FileSizeLimit), writeLimit.value_or(FileSizeLimit)};
        if (writeLimit) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, nullptr);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
            ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = ReadText(outPath);
    outcome.err = ReadText(errPath);
    return outcome;
}

// One tick a millisecond (time base 1000 at 60 bpm): a note from 10 to
// 2000, the end at 2050, no loop marker, so that a pass takes 2.05 seconds.
constexpr int64_t PassMs = 2050;
constexpr int64_t LastNoteMs = 2000;
// A render of a song that ends by itself goes on this long after its end.
constexpr int64_t TailMs = 2000;
Bytes LoopSong()
{
    return Smf({Track().Tempo(0, 1'000'000).NoteOn(10, 0, 60, 100).NoteOff(1990, 0, 60).End(50)}, 1000);
}

// The same clock, a note held from the start to `endMs`, where the song ends.
Bytes SongOfLength(uint32_t endMs)
{
    Track track;
    track.Tempo(0, 1'000'000);
    if (endMs > 0) {
        track.NoteOn(0, 0, 60, 100).NoteOff(endMs, 0, 60);
    }
    return Smf({track.End(0)}, 1000);
}

// The length of a WAV file's audio in milliseconds, from its format and data
// chunks; -1 when it has none.
double WavMilliseconds(const fs::path& path)
{
    const std::string bytes = ReadText(path);
    const auto u32 = [&](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
        }
        return value;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return -1;
    }
    uint32_t bytesPerSecond = 0;
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + ((u32(at + 4) + 1) & ~1u)) {
        const std::string id = bytes.substr(at, 4);
        if (id == "fmt " && at + 20 <= bytes.size()) {
            bytesPerSecond = u32(at + 16);
        } else if (id == "data" && bytesPerSecond > 0) {
            return 1000.0 * u32(at + 4) / bytesPerSecond;
        }
    }
    return -1;
}

// "m:ss.mmm" in milliseconds; -1 when `text` is not such a time.
int64_t ParseTime(const std::string& text)
{
    std::smatch parts;
    if (!std::regex_match(text, parts, std::regex(R"((\d+):([0-5]\d)\.(\d{3}))"))) {
        return -1;
    }
    return std::stoll(parts[1]) * 60000 + std::stoll(parts[2]) * 1000 + std::stoll(parts[3]);
}

class TessaloopPlay : public ::testing::Test {
public:
    // Replaces "{song}", "{wav}" and "{dir}" in `arguments` by this test's
    // song, WAV file and scratch folder.
    Outcome Run(std::vector<std::string> arguments, std::optional<rlim_t> writeLimit = std::nullopt)
    {
        for (std::string& argument : arguments) {
            for (const auto& [name, value] : {std::pair<std::string, std::string>{"{song}", song},
                                              {"{wav}", wav.string()},
                                              {"{dir}", dir.Path().string()}}) {
                if (const size_t at = argument.find(name); at != std::string::npos) {
                    argument.replace(at, name.size(), value);
                }
            }
        }
        return RunTool(arguments, dir.Path(), writeLimit);
    }

    TslTest::TempDir dir;
    std::string song = dir.Write("song.mid", LoopSong());
    fs::path wav = dir.Path() / "out.wav";
};

// --- Bad use: exit code 2, a message that names the fault, nothing written.

struct BadUseCase {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> message;  // what stderr must say
};
void PrintTo(const BadUseCase& row, std::ostream* out)
{
    *out << row.name;
}

class TessaloopPlayBadUse : public TessaloopPlay, public ::testing::WithParamInterface<BadUseCase> {};

TEST_P(TessaloopPlayBadUse, ExitsWithTwoAndSaysWhyBeforeWritingAnything)
{
    const Outcome outcome = Run(GetParam().arguments);
    EXPECT_EQ(outcome.code, 2) << outcome.err;
    for (const std::string& words : GetParam().message) {
        EXPECT_THAT(outcome.err, HasSubstr(words));
    }
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(fs::exists(wav));
}

const BadUseCase BadUses[] = {
    {"UnknownOption", {"--bogus", "--wav", "{wav}", "{song}"}, {"--bogus"}},
    {"NotANumber", {"--device", "x", "--wav", "{wav}", "{song}"}, {"--device", "x"}},
    {"MissingValue", {"--wav", "{wav}", "{song}", "--tempo"}, {"--tempo"}},
    {"TwoSongs", {"--wav", "{wav}", "{song}", "{song}"}, {"not expected"}},
    {"NoSuchSoundFont", {"--soundfont", "{dir}/none.sf2", "--wav", "{wav}", "{song}"}, {"--soundfont", "none.sf2"}},
    {"NoSong", {"--loop", "--wav", "{wav}"}, {"no song"}},
    {"NoPasses", {"--loop", "--wav", "{wav}", "--loops", "0", "{song}"}, {"--loops", "1 or more", "0"}},
    {"NegativePasses", {"--loop", "--wav", "{wav}", "--loops", "-2", "{song}"}, {"--loops", "1 or more", "-2"}},
    {"NoSeconds", {"--loop", "--wav", "{wav}", "--seconds", "0", "{song}"}, {"--seconds", "more than 0"}},
    {"NegativeSeconds", {"--loop", "--wav", "{wav}", "--seconds", "-1", "{song}"}, {"--seconds", "more than 0"}},
    {"EndlessSeconds", {"--loop", "--wav", "{wav}", "--seconds", "inf", "{song}"}, {"--seconds", "more than 0"}},
    {"EndlessSecondsNegative",
     {"--loop", "--wav", "{wav}", "--seconds", "-inf", "{song}"},
     {"--seconds", "more than 0"}},
    {"SecondsNotANumber", {"--loop", "--wav", "{wav}", "--seconds", "nan", "{song}"}, {"--seconds", "more than 0"}},
    // Finite but beyond what a render can count (it would run for ages).
    {"SecondsBeyondTheLongest", {"--loop", "--wav", "{wav}", "--seconds", "1e19", "{song}"}, {"--seconds", "at most"}},
    {"SecondsJustBeyondTheLongest",
     {"--loop", "--wav", "{wav}", "--seconds", "1000000000.5", "{song}"},
     {"--seconds", "at most 1000000000"}},
    {"SecondsBeyondDoubles", {"--loop", "--wav", "{wav}", "--seconds", "1e400", "{song}"}, {"--seconds", "1e400"}},
    // Every other number outside the range the option documents.
    {"TempoTooSlow", {"--tempo", "-181", "--wav", "{wav}", "{song}"}, {"--tempo", "-181", "-180 to 350"}},
    {"TempoTooFast", {"--tempo", "351", "--wav", "{wav}", "{song}"}, {"--tempo", "351", "-180 to 350"}},
    {"TempoNotWhole", {"--tempo", "1.5", "--wav", "{wav}", "{song}"}, {"--tempo", "1.5"}},
    {"TempoBeyondInt32", {"--tempo", "1e19", "--wav", "{wav}", "{song}"}, {"--tempo", "1e19"}},
    {"PitchTooLow", {"--pitch", "-8193", "--wav", "{wav}", "{song}"}, {"--pitch", "-8193", "-8192 to 8191"}},
    {"PitchTooHigh", {"--pitch", "8192", "--wav", "{wav}", "{song}"}, {"--pitch", "8192", "-8192 to 8191"}},
    // Master volume in the unit of the device: steps on every channel's
    // volume, or the performance's hundredths of a decibel.
    {"VolumeTooLow", {"--volume", "-128", "--wav", "{wav}", "{song}"}, {"--volume", "-128", "-127 to 0"}},
    {"VolumeAboveTheSongs", {"--volume", "1", "--wav", "{wav}", "{song}"}, {"--volume", "1", "-127 to 0"}},
    {"PortVolumeInDecibels",
     {"-d", "-1100", "--volume", "-2000", "--wav", "{wav}", "{song}"},
     {"--volume", "-2000", "-127 to 0"}},
    {"PerformanceVolumeTooLow",
     {"-d", "-1000", "--volume", "-20001", "--wav", "{wav}", "{song}"},
     {"--volume", "-20001", "-20000 to 2000", "decibel"}},
    {"PerformanceVolumeTooHigh",
     {"-d", "-1000", "--volume", "2001", "--wav", "{wav}", "{song}"},
     {"--volume", "2001", "-20000 to 2000", "decibel"}},
    // What bounds a render means nothing live, where it would be ignored.
    {"SecondsWithoutAFile", {"--seconds", "3", "{song}"}, {"--seconds", "bounds a render", "--wav"}},
    {"PassesWithoutAFile", {"--loop", "--loops", "2", "{song}"}, {"--loops", "bounds a render", "--wav"}},
    {"FloatWithoutAFile", {"--float", "{song}"}, {"--float", "render to a file", "--wav"}},
    {"DeviceThatDoesNotRender", {"-d", "1", "--wav", "{wav}", "{song}"}, {"--wav", "-1100", "-1000"}},
    {"OptionBitsUnknown", {"--options", "64", "--wav", "{wav}", "{song}"}, {"--options", "64", "0 to 63"}},
    {"OptionBitsNegative", {"--options", "-1", "--wav", "{wav}", "{song}"}, {"--options", "-1", "0 to 63"}},
    {"StartBeforeTheSong", {"--start", "-1", "--wav", "{wav}", "{song}"}, {"--start", "-1"}},
    {"PassesBeyondInt32", {"--loop", "--loops", "3000000000", "--wav", "{wav}", "{song}"}, {"--loops", "3000000000"}},
    {"CollectionWithoutThePort", {"--dls", "{dir}/a.dls", "--wav", "{wav}", "{song}"}, {"--dls", "-d -1100"}},
};
INSTANTIATE_TEST_SUITE_P(Refused, TessaloopPlayBadUse, ::testing::ValuesIn(BadUses), TslTest::CaseName{});

TEST_F(TessaloopPlay, HelpSaysItPlaysOnceUnlessLoopingAndThatBadUseIsTwo)
{
    const Outcome outcome = Run({"--help"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
    const std::string description = outcome.out.substr(0, outcome.out.find("Usage:"));
    EXPECT_THAT(description, HasSubstr("once"));
    EXPECT_THAT(description, HasSubstr("--loop"));
    EXPECT_THAT(description, HasSubstr("2 bad use"));
}

// The text of one option in the help: from its name to the next option.
std::string OptionHelp(const std::string& help, const std::string& name)
{
    const size_t at = help.find(name);
    if (at == std::string::npos) {
        return "";
    }
    const size_t next = help.find("\n  -", at);
    return help.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

// --device names every output with an id of its own; --volume says the range
// of every unit a device's volume can have.
TEST_F(TessaloopPlay, HelpNamesEveryOutputIdAndEveryVolumeRange)
{
    const Outcome outcome = Run({"--help"});
    ASSERT_EQ(outcome.code, 0);
    const std::string device = OptionHelp(outcome.out, "--device");
    const std::string volume = OptionHelp(outcome.out, "--volume");
    for (const Tessaloop::Core::OutputKind& kind : Tessaloop::Core::OutputKinds()) {
        const int32_t id = kind.id.value_or(Tessaloop::Core::BuiltInSynthesizerId);
        EXPECT_TRUE(std::regex_search(device, std::regex("[:,] " + std::to_string(id) + " the "))) << id << device;
        const Tessaloop::Core::VolumeRange range = kind.MasterVolumeRange();
        EXPECT_THAT(volume, HasSubstr(std::to_string(range.quietest) + " to " + std::to_string(range.loudest)))
            << volume;
    }
}

// Every output a host can choose, once each, as "<id>\t<name>": the ids
// that need no port (the synthesizer port and performance, the mapper, the
// built-in synthesizer) whatever ports the machine has.
TEST_F(TessaloopPlay, ListDevicesNamesEveryOutputOnceWithItsId)
{
    const Outcome outcome = Run({"--list-devices"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const std::regex line("(-?[0-9]+)\t(.+)");
    std::vector<int> ids;
    std::istringstream lines(outcome.out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(text, parts, line)) << text;
        EXPECT_THAT(parts[2].str(), ::testing::Not(HasSubstr("not available"))) << text;
        ids.push_back(std::stoi(parts[1].str()));
    }
    std::vector<int> unique = ids;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << outcome.out;
    for (const int id : {-1100, -1000, -1, 0}) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id << " missing from\n" << outcome.out;
    }
}

// --- One time format: m:ss.mmm wherever the tool prints a time.

struct SummaryTimeCase {
    std::string name;
    uint32_t lengthMs;
    std::string shown;
};
void PrintTo(const SummaryTimeCase& row, std::ostream* out)
{
    *out << row.name;
}

class TessaloopPlaySummaryTime : public TessaloopPlay, public ::testing::WithParamInterface<SummaryTimeCase> {};

TEST_P(TessaloopPlaySummaryTime, InfoShowsTheLengthAsMinutesSecondsAndMilliseconds)
{
    song = dir.Write("timed.mid", SongOfLength(GetParam().lengthMs));
    const Outcome outcome = Run({"--info", "{song}"});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("\nTotalTime:" + GetParam().shown + "\n"));
    EXPECT_EQ(outcome.err, "");
}

const SummaryTimeCase SummaryTimes[] = {
    {"Nothing", 0, "0:00.000"},         {"Milliseconds", 50, "0:00.050"},     {"Seconds", 2050, "0:02.050"},
    {"OverAMinute", 65042, "1:05.042"}, {"TenMinutes", 600'000, "10:00.000"},
};
INSTANTIATE_TEST_SUITE_P(Lengths, TessaloopPlaySummaryTime, ::testing::ValuesIn(SummaryTimes), TslTest::CaseName{});

// --- Rendering ends where the options say, and says how long the file is.

// Renders the fixture's song with `options` to the WAV file; the length of
// audio the tool reports, after checking that the file holds as much and
// that both times it prints are m:ss.mmm. -1 when it failed.
int64_t RenderedMs(TessaloopPlay& test, const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--wav", "{wav}", "{song}"});
    const Outcome outcome = test.Run(arguments);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // "wrote FILE: <audio> of audio in <wall-clock time>, N.Nx real time"
    std::smatch wrote;
    const std::string last = outcome.out.substr(std::min(outcome.out.rfind("wrote "), outcome.out.size()));
    if (!std::regex_match(last, wrote, std::regex(R"(wrote (.+): (\S+) of audio in (\S+), [0-9.]+x real time\n)"))) {
        ADD_FAILURE() << "no report of the file written: " << outcome.out;
        return -1;
    }
    EXPECT_EQ(wrote[1], test.wav.string());
    const int64_t audioMs = ParseTime(wrote[2]);
    EXPECT_GE(audioMs, 0) << wrote[2];
    EXPECT_GE(ParseTime(wrote[3]), 0) << wrote[3];
    // The file holds what the line says, to the millisecond it is shown in.
    const double fileMs = WavMilliseconds(test.wav);
    EXPECT_GT(fileMs, static_cast<double>(audioMs) - 1.0) << wrote[2];
    EXPECT_LT(fileMs, static_cast<double>(audioMs) + 1.0) << wrote[2];
    // The progress bar's final state shows the same time.
    const std::string progress = outcome.err.substr(outcome.err.rfind('\r') + 1);
    EXPECT_THAT(progress, HasSubstr(" " + std::string(wrote[2]) + " "));
    return audioMs;
}

struct SecondsCase {
    std::string name;
    std::vector<std::string> options;
    int64_t audioMs;
};
void PrintTo(const SecondsCase& row, std::ostream* out)
{
    *out << row.name;
}

class TessaloopPlaySeconds : public TessaloopPlay, public ::testing::WithParamInterface<SecondsCase> {};

TEST_P(TessaloopPlaySeconds, FileHoldsJustTheSecondsAskedFor)
{
    EXPECT_EQ(RenderedMs(*this, GetParam().options), GetParam().audioMs);
}

const SecondsCase Seconds[] = {
    {"HalfASecond", {"--loop", "--seconds", "0.5"}, 500},
    {"BeforeThePasses", {"--loop", "--seconds", "1", "--loops", "3"}, 1000},
    {"NotLooping", {"--seconds", "1.5"}, 1500},
    {"RoundedUpToAMillisecond", {"--loop", "--seconds", "1.0004"}, 1001},
};
INSTANTIATE_TEST_SUITE_P(Bounds, TessaloopPlaySeconds, ::testing::ValuesIn(Seconds), TslTest::CaseName{});

struct PassesCase {
    std::string name;
    std::vector<std::string> options;
    int64_t afterOnePassMs;  // audio beyond that of one pass with --loop
};
void PrintTo(const PassesCase& row, std::ostream* out)
{
    *out << row.name;
}

class TessaloopPlayPasses : public TessaloopPlay, public ::testing::WithParamInterface<PassesCase> {};

// Compared with one pass, so that what comes before the song's first tick
// (the player's reset) does not count.
TEST_P(TessaloopPlayPasses, FileHoldsThePassesAskedFor)
{
    const int64_t onePass = RenderedMs(*this, {"--loop", "--loops", "1"});
    EXPECT_GE(onePass, PassMs);
    EXPECT_LT(onePass, 2 * PassMs);
    const int64_t more = RenderedMs(*this, GetParam().options) - onePass;
    // Each render notices the end within a period of the player's 5 ms timer.
    EXPECT_GE(more, GetParam().afterOnePassMs - 5);
    EXPECT_LE(more, GetParam().afterOnePassMs + 5);
}

const PassesCase Passes[] = {
    // Once through, then two seconds for the sound to die away.
    {"OnceWithoutLoop", {}, TailMs},
    {"TwoWhenLoopingUnbounded", {"--loop"}, PassMs},
    {"Three", {"--loop", "--loops", "3"}, 2 * PassMs},
    {"BeforeTheSeconds", {"--loop", "--seconds", "60", "--loops", "1"}, 0},
};
INSTANTIATE_TEST_SUITE_P(Bounds, TessaloopPlayPasses, ::testing::ValuesIn(Passes), TslTest::CaseName{});

// --- The synthesizer port renders offline too, with its DLS collections.

// Its passes end where the other outputs' do: renders of one and of three
// passes differ by two passes.
TEST_F(TessaloopPlay, PortRendersWholePasses)
{
    const int64_t onePass = RenderedMs(*this, {"-d", "-1100", "--loop", "--loops", "1"});
    const int64_t threePasses = RenderedMs(*this, {"-d", "-1100", "--loop", "--loops", "3"});
    EXPECT_GE(onePass, PassMs);
    EXPECT_GE(threePasses - onePass, 2 * PassMs - 5);
    EXPECT_LE(threePasses - onePass, 2 * PassMs + 5);
}

// The performance reports no passes: the tool works them out from the song,
// so renders of one and of three passes differ by two passes there too.
TEST_F(TessaloopPlay, PerformanceRendersWholePasses)
{
    const int64_t onePass = RenderedMs(*this, {"-d", "-1000", "--loop", "--loops", "1"});
    const int64_t threePasses = RenderedMs(*this, {"-d", "-1000", "--loop", "--loops", "3"});
    EXPECT_GE(onePass, PassMs);
    EXPECT_GE(threePasses - onePass, 2 * PassMs - 5);
    EXPECT_LE(threePasses - onePass, 2 * PassMs + 5);
}

const std::string DlsFolder = std::string(TSL_TEST_DATA_DIR) + "/dls/";

TEST_F(TessaloopPlay, PortTakesCollections)
{
    EXPECT_GE(RenderedMs(*this, {"-d", "-1100", "--dls", DlsFolder + "small-gm.dls", "--dls", DlsFolder + "bank8.dls"}),
              0);
    // Each --dls takes one file: the song after it is still the song.
    const Outcome songLast = Run({"-d", "-1100", "--wav", "{wav}", "--dls", DlsFolder + "bank8.dls", "{song}"});
    EXPECT_EQ(songLast.code, 0) << songLast.err;
}

// --- Every render ends at its bound, on every output that renders.

struct DeviceCase {
    std::string name;
    std::string device;
};
void PrintTo(const DeviceCase& row, std::ostream* out)
{
    *out << row.name;
}

class TessaloopPlayDevice : public TessaloopPlay, public ::testing::WithParamInterface<DeviceCase> {};

// Exactly --seconds x the rate frames: what stopping the player and closing
// the output take afterwards (the synthesizer port waits for its last
// messages to sound) is not in the file.
TEST_P(TessaloopPlayDevice, FileHoldsExactlyTheFramesOfTheSeconds)
{
    const Outcome outcome = Run({"-d", GetParam().device, "--loop", "--seconds", "2.5", "--wav", "{wav}", "{song}"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr(": 0:02.500 of audio in "));
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.frames, sf_count_t{info.samplerate} * 5 / 2);  // 2.5 seconds
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
}

const DeviceCase RenderingDevices[] = {
    {"BuiltInSynthesizer", "0"},
    {"Mapper", "-1"},
    {"SynthesizerPort", "-1100"},
    {"SynthesizerPerformance", "-1000"},
};
INSTANTIATE_TEST_SUITE_P(Outputs, TessaloopPlayDevice, ::testing::ValuesIn(RenderingDevices), TslTest::CaseName{});

// A render that may pass 4 GiB is written as RF64, but one that ends before
// (here the song's end) is a plain WAV file all the same.
TEST_F(TessaloopPlay, RenderPlannedPast4GiBThatEndsSoonerIsAWavFile)
{
    // Floats, 8 bytes a frame: 4 GiB is some 12,174 seconds.
    const int64_t audioMs = RenderedMs(*this, {"--float", "--seconds", "13000"});
    EXPECT_LT(audioMs, 2 * (PassMs + TailMs));
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(ReadText(wav).substr(0, 4), "RIFF");
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
}

// --- The synthesizer performance: its own start rules and volume unit.

struct PerformanceStartCase {
    std::string name;
    std::vector<std::string> options;
    int64_t audioMs;
};
void PrintTo(const PerformanceStartCase& row, std::ostream* out)
{
    *out << row.name;
}

class TessaloopPlayPerformanceStart : public TessaloopPlay,
                                      public ::testing::WithParamInterface<PerformanceStartCase> {};

// The performance refuses a start at or past the song's end and plays from
// the song's start instead; started at or after its loop's end, it plays on
// to the end once. The render lasts what it plays and the tail.
TEST_P(TessaloopPlayPerformanceStart, RenderLastsWhatThePerformancePlays)
{
    std::vector<std::string> options{"-d", "-1000"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    EXPECT_EQ(RenderedMs(*this, options), GetParam().audioMs);
}

const PerformanceStartCase PerformanceStarts[] = {
    {"PastTheEnd", {"--start", "5000"}, PassMs + TailMs},
    {"PastTheEndLooping", {"--loop", "--loops", "3", "--start", "5000"}, 3 * PassMs + TailMs},
    {"AtTheLoopEnd", {"--loop", "--loops", "3", "--to-last-note", "--start", "2000"}, PassMs - LastNoteMs + TailMs},
};
INSTANTIATE_TEST_SUITE_P(Starts, TessaloopPlayPerformanceStart, ::testing::ValuesIn(PerformanceStarts),
                         TslTest::CaseName{});

// The loudest sample of a WAV file.
float PeakOf(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) {
        return 0.0F;
    }
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    float peak = 0.0F;
    for (const float sample : samples) {
        peak = std::max(peak, std::abs(sample));
    }
    return peak;
}

struct PerformanceVolumeCase {
    std::string name;
    int32_t hundredthsOfDecibel;
};
void PrintTo(const PerformanceVolumeCase& row, std::ostream* out)
{
    *out << row.name;
}

class TessaloopPlayPerformanceVolume : public TessaloopPlay,
                                       public ::testing::WithParamInterface<PerformanceVolumeCase> {};

// --volume reaches the performance in its own unit: the render's peak moves
// by the decibels asked for against a render at 0.
TEST_P(TessaloopPlayPerformanceVolume, ScalesTheRenderByItsDecibels)
{
    const std::vector<std::string> render{"-d", "-1000", "--float", "--seconds", "1", "--wav", "{wav}"};
    std::vector<std::string> arguments = render;
    arguments.insert(arguments.end(), {"--volume", "0", "{song}"});
    ASSERT_EQ(Run(arguments).code, 0);
    const float full = PeakOf(wav);
    arguments = render;
    arguments.insert(arguments.end(), {"--volume", std::to_string(GetParam().hundredthsOfDecibel), "{song}"});
    const Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    ASSERT_GT(full, 0.0F);
    const double ratio = std::pow(10.0, GetParam().hundredthsOfDecibel / 2000.0);
    EXPECT_NEAR(PeakOf(wav) / full, ratio, ratio * 1e-3);
}

const PerformanceVolumeCase PerformanceVolumes[] = {
    {"TwentyDecibelsDown", -2000},
    {"TenDecibelsUp", 1000},
};
INSTANTIATE_TEST_SUITE_P(Volumes, TessaloopPlayPerformanceVolume, ::testing::ValuesIn(PerformanceVolumes),
                         TslTest::CaseName{});

// --- A render that fails, or renders nothing, leaves no file behind.

struct NoFileCase {
    std::string name;
    std::vector<std::string> arguments;
    int code;
    std::vector<std::string> message;  // what stderr must say
    std::optional<rlim_t> writeLimit;
};
void PrintTo(const NoFileCase& row, std::ostream* out)
{
    *out << row.name;
}

class TessaloopPlayNoFile : public TessaloopPlay, public ::testing::WithParamInterface<NoFileCase> {};

TEST_P(TessaloopPlayNoFile, LeavesNoFile)
{
    dir.Write("text.mid", Bytes{'n', 'o', 't', 'e', 's'});
    const Outcome outcome = Run(GetParam().arguments, GetParam().writeLimit);
    EXPECT_EQ(outcome.code, GetParam().code) << outcome.err;
    for (const std::string& words : GetParam().message) {
        EXPECT_THAT(outcome.err, HasSubstr(words));
    }
    EXPECT_FALSE(fs::exists(wav));
}

const NoFileCase NoFiles[] = {
    {"SongMissing", {"--wav", "{wav}", "{dir}/missing.mid"}, 1, {"missing.mid: the file does not exist"}, {}},
    {"NotASong", {"--wav", "{wav}", "{dir}/text.mid"}, 1, {"text.mid: not a Standard MIDI File"}, {}},
    {"CollectionRefused",
     {"-d", "-1100", "--dls", DlsFolder + "not-a-dls.dls", "--wav", "{wav}", "{song}"},
     2,
     {"not-a-dls.dls: not a DLS collection"},
     {}},
    // A write past 64 KiB fails (some 0.4 seconds of audio).
    {"WriteFails", {"--loop", "--seconds", "5", "--wav", "{wav}", "{song}"}, 1, {"out.wav", "failed"}, 64 << 10},
    {"InfoOnly", {"--info", "--wav", "{wav}", "{song}"}, 0, {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Renders, TessaloopPlayNoFile, ::testing::ValuesIn(NoFiles), TslTest::CaseName{});

}  // namespace
