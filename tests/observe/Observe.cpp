// tsl_observe: one run of a host through the twenty exports, on virtual
// time, writing down everything the host observes. It plays a song, then at
// fixed moments changes the tempo, the pitch and the volume, pauses and
// resumes, and stops; every 5 ms it reads the status.
//
//   tsl_observe render DEVICE SONG OPTIONS START OUT [DLS...]
//       the built-in synthesizer (0, -1), the synthesizer port (-1100) or the
//       performance (-1000) rendering offline: OUT.wav and OUT.status
//   tsl_observe midi SONG OPTIONS START OUT
//       the MIDI-out player on a recording port: OUT.midi (every message
//       with the time it was sent and the time it was meant for) and
//       OUT.status
//   tsl_observe port SONG OPTIONS START OUT
//       the synthesizer-port player on recording port services: OUT.port
//       (every call, and every message with its stamp) and OUT.status
//
// observe.sh runs the fixed set of runs and prints the hashes of the files;
// they change only when something a host hears or reads changes.
#include "RecordingDirectMusic.h"
#include "RecordingMidiOut.h"
#include "api/ControllerInstance.h"
#include "api/OfflinePlatform.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/time/VirtualClock.h"
#include "tessaloop3.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tessaloop::Core;

constexpr int64_t StepMs = 5;
constexpr int64_t RunMs = 15'000;

struct Run {
    int32_t device = 0;
    std::string song;
    int32_t options = 0;
    int32_t startTick = 0;
    std::vector<std::string> collections;
};

// Writes what the host sees: each call's result, the song's summary, and
// the status every step.
class HostLog {
public:
    explicit HostLog(const std::string& path) : out_(path) {}

    void Result(const char* call, int32_t result) { out_ << call << " -> " << result << '\n'; }
    void Note(const std::string& line) { out_ << line << '\n'; }
    void Summary()
    {
        SmfInfoRecord info{};
        info.Size = sizeof info;
        Result("TSLGetSMFDatas", TSLGetSMFDatas(&info, 1));
        out_ << "summary " << info.TimeBase << ' ' << info.TotalTick << ' ' << info.TotalTime << ' ' << info.FirstNote
             << ' ' << info.LastNote << ' ' << info.LoopTick << '\n';
    }
    void Status(int64_t ms)
    {
        StatusRecord status{};
        status.Size = sizeof status;
        TSLGetStatus(&status);
        out_ << ms << ' ' << status.State << ' ' << status.Tempo << ' ' << status.Tick << ' ' << status.Time << ' '
             << status.LoopCount << '\n';
    }
    bool Good() const { return static_cast<bool>(out_); }

private:
    std::ofstream out_;
};

// The host's script: the same calls at the same virtual times on every
// output. `advance` moves virtual time on by the given milliseconds.
void PlayScript(const Run& run, HostLog& log, const std::function<void(int64_t)>& advance)
{
    log.Result("TSLAddList", TSLAddList(run.song.c_str(), TSL_LOAD_BUFFERED, 1));
    log.Summary();
    log.Result("TSLSetDevice", TSLSetDevice(run.device, nullptr));
    for (const std::string& path : run.collections) {
        log.Result("TSLAddDLS", TSLAddDLS(path.c_str()));
    }
    log.Result("TSLPlay", TSLPlay(run.options, 1, run.startTick));
    const int32_t quieter = run.device == TSL_DEVICE_DIRECTMUSIC_PERFORMANCE ? -900 : -30;
    const struct {
        int64_t ms;
        std::function<void()> call;
    } script[] = {
        {1500, [] { TSLTempoDepth(25); }},
        {3000, [] { TSLPitchDepth(-1500); }},
        {3500, [quieter] { TSLMasterVolume(quieter); }},
        {4500, [] { TSLPause(); }},
        {5300, [] { TSLPause(); }},
        {7000, [] { TSLTempoDepth(-60); }},
        {9000, [] { TSLPitchDepth(0); }},
        {11000, [] { TSLMasterVolume(0); }},
        {14000, [] { TSLStop(); }},
    };
    size_t next = 0;
    for (int64_t ms = 0; ms < RunMs; ms += StepMs) {
        while (next < std::size(script) && script[next].ms <= ms) {
            script[next].call();
            log.Note("call at " + std::to_string(script[next].ms));
            ++next;
        }
        log.Status(ms);
        advance(StepMs);
    }
    TSLFree();
    log.Status(RunMs);
}

int Render(const Run& run, const std::string& out)
{
    OfflinePlatform::Options options;
    options.wavPath = out + ".wav";
    std::string error;
    std::shared_ptr<OfflinePlatform> platform = OfflinePlatform::Create(options, error);
    if (!platform) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    InstallController(std::make_unique<Tsl3Controller>(platform));
    HostLog log(out + ".status");
    PlayScript(run, log, [&platform](int64_t ms) { platform->Time().AdvanceMilliseconds(ms); });
    DestroyController();
    return platform->Finish() && log.Good() ? 0 : 1;
}

int RecordMidiOut(Run run, const std::string& out)
{
    auto clock = std::make_shared<Platform::VirtualClock>();
    auto devices = std::make_shared<TslTest::RecordingMidiOut>(*clock);
    InstallController(std::make_unique<Tsl3Controller>(std::make_shared<ComposedPlatform>(clock, devices)));
    HostLog log(out + ".status");
    run.device = 0;
    PlayScript(run, log, [&clock](int64_t ms) { clock->AdvanceMilliseconds(ms); });
    DestroyController();
    std::ofstream midi(out + ".midi");
    for (const TslTest::RecordedMessage& message : devices->Log().Messages()) {
        midi << message.timeNs << ' ' << message.scheduledNs << ' ' << message.deviceId;
        for (const uint8_t byte : message.bytes) {
            midi << ' ' << static_cast<int>(byte);
        }
        midi << '\n';
    }
    return midi && log.Good() ? 0 : 1;
}

int RecordPort(Run run, const std::string& out)
{
    auto clock = std::make_shared<Platform::VirtualClock>();
    auto services = std::make_shared<TslTest::RecordingDirectMusic>();
    services->SetClock([clock] { return clock->NowNanoseconds() / 100; });
    auto devices = std::make_shared<TslTest::RecordingMidiOut>(*clock);
    InstallController(std::make_unique<Tsl3Controller>(std::make_shared<ComposedPlatform>(clock, devices, services)));
    HostLog log(out + ".status");
    run.device = TSL_DEVICE_DIRECTMUSIC_PORT;
    PlayScript(run, log, [&clock](int64_t ms) { clock->AdvanceMilliseconds(ms); });
    DestroyController();
    std::ofstream port(out + ".port");
    for (const std::string& call : services->Calls()) {
        port << call << '\n';
    }
    for (const TslTest::PlayedMessage& message : services->PlayedMessages()) {
        port << message.time << ' ' << message.channelGroup;
        for (const uint8_t byte : message.bytes) {
            port << ' ' << static_cast<int>(byte);
        }
        port << '\n';
    }
    return port && log.Good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const size_t first = !args.empty() && args[0] == "render" ? 2 : 1;
    if (args.size() < first + 4) {
        std::fprintf(stderr, "usage: tsl_observe render DEVICE SONG OPTIONS START OUT [DLS...]\n"
                             "       tsl_observe midi|port SONG OPTIONS START OUT\n");
        return 2;
    }
    Run run;
    run.device = first == 2 ? std::atoi(args[1].c_str()) : 0;
    run.song = args[first];
    run.options = std::atoi(args[first + 1].c_str());
    run.startTick = std::atoi(args[first + 2].c_str());
    const std::string out = args[first + 3];
    run.collections.assign(args.begin() + static_cast<std::ptrdiff_t>(first + 4), args.end());
    if (args[0] == "render") {
        return Render(run, out);
    }
    if (args[0] == "midi") {
        return RecordMidiOut(run, out);
    }
    if (args[0] == "port") {
        return RecordPort(run, out);
    }
    std::fprintf(stderr, "unknown run: %s\n", args[0].c_str());
    return 2;
}
