#include "CaseName.h"
#include "DlsVariants.h"
#include "MidiOutTestSupport.h"
#include "SynthTestSupport.h"
#include "TempDir.h"
#include "platform/TextConversion.h"
#include "platform/time/VirtualClock.h"
#include "synth/EngineOutput.h"
#include "synth/FramePlacer.h"
#include "synth/OfflineRenderer.h"
#include "synth/port/EngineCollection.h"
#include "synth/port/PortLatencyClock.h"
#include "synth/port/SynthPortSystem.h"

#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;
using Bytes = std::vector<uint8_t>;
using TslTest::GsDt1;
using TslTest::GsReset;
using TslTest::RenderFrames;
using TslTest::RhythmPart;

const std::string DlsDir = TSL_DLS_TEST_DIR;
const Bytes GmSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

std::u16string U16(const std::string& text)
{
    return Platform::NarrowToUtf16(text).value_or(u"");
}

// The parameters and buffer the port's callers use.
DM::PortParams DefaultParams()
{
    return {36, 0x2B, 128, 1, 0, 44100, DM::EffectReverb | DM::EffectChorus, false, 0};
}
constexpr DM::BufferDesc DefaultBuffer{28, 0, 128};

Bytes Cc(int channel, int controller, int value)
{
    return {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller), static_cast<uint8_t>(value)};
}
Bytes Pc(int channel, int program)
{
    return {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(program), 0};
}

// The preset a channel really holds: FluidSynth substitutes another quietly
// when the one asked for is missing, so the sound alone proves nothing.
struct Held {
    int soundFont = -1;
    int bank = -1;
    int program = -1;
    bool operator==(const Held&) const = default;
};
void PrintTo(const Held& held, std::ostream* out)
{
    *out << "SoundFont " << held.soundFont << ", bank " << held.bank << ", program " << held.program;
}
Held HeldPreset(SynthEngine& engine, int channel)
{
    fluid_preset_t* preset = fluid_synth_get_channel_preset(engine.Synth(), channel);
    if (preset == nullptr) {
        return {};
    }
    return {fluid_sfont_get_id(fluid_preset_get_sfont(preset)), fluid_preset_get_banknum(preset),
            fluid_preset_get_num(preset)};
}

int SoundFontIdOf(const DM::Collection& collection)
{
    return dynamic_cast<const EngineCollection&>(collection).SoundFontId();
}

// A port on an offline engine, set up as its callers set it up, with the
// engine rendered by hand: "now" is a frame the test chooses.
class PortRig {
public:
    explicit PortRig(const DM::PortParams& params = DefaultParams(), bool effectsAllowed = true,
                     std::shared_ptr<SynthEngine> engine = nullptr)
        : engine_(engine ? std::move(engine) : std::shared_ptr<SynthEngine>(TslTest::MakeEngine()))
    {
        if (!engine_) {
            return;
        }
        system_ = CreateSynthPortSystem(OfflineEngineOutputs(
            engine_, [now = now_] { return *now; }, effectsAllowed));
        directMusic_ = system_->CreateDirectMusic();
        DM::PortId id{};
        EXPECT_TRUE(directMusic_->GetDefaultPort(id));
        port_ = directMusic_->CreatePort(id, params);
        buffer_ = directMusic_->CreateMusicBuffer(DefaultBuffer);
        loader_ = system_->CreateLoader();
        EXPECT_TRUE(loader_->SetSearchDirectory(U16(DlsDir)));
        defaultCollection_ = loader_->GetDefaultCollection();
    }

    bool Ready() const { return engine_ && port_ && buffer_ && loader_ && defaultCollection_; }

    SynthEngine& Engine() { return *engine_; }
    const std::shared_ptr<SynthEngine>& SharedEngine() { return engine_; }
    DM::System& System() { return *system_; }
    DM::DirectMusic& DirectMusic() { return *directMusic_; }
    DM::Port& Port() { return *port_; }
    void ReleasePort() { port_.reset(); }
    DM::MusicBuffer& Buffer() { return *buffer_; }
    DM::Loader& Loader() { return *loader_; }
    DM::Collection& DefaultCollection() { return *defaultCollection_; }

    // The stamp of a message that is to apply at `frame`.
    int64_t Time(int64_t frame) const { return engine_->HundredNanosecondsAtFrameStart(frame); }

    // Plays one message at `frame`, as the port's callers do: pack, play,
    // flush.
    void Send(int64_t frame, const Bytes& bytes)
    {
        if (bytes[0] == Midi::SystemExclusive) {
            ASSERT_TRUE(buffer_->PackUnstructured(Time(frame), 0, static_cast<uint32_t>(bytes.size()), bytes.data()));
        } else {
            uint32_t message = 0;
            for (size_t i = 0; i < bytes.size() && i < 3; ++i) {
                message |= static_cast<uint32_t>(bytes[i]) << (8 * i);
            }
            ASSERT_TRUE(buffer_->PackStructured(Time(frame), 0, message));
        }
        EXPECT_TRUE(port_->PlayBuffer(*buffer_));
        EXPECT_TRUE(buffer_->Flush());
    }

    // Renders up to (not including) `frame`.
    void RenderTo(int64_t frame) { RenderFrames(*engine_, frame - engine_->RenderedFrames()); }

    std::unique_ptr<DM::Collection> Load(const std::string& file) { return loader_->LoadCollectionFromFile(U16(file)); }

    // Downloads the instrument of `patch` in `collection`, made to answer to
    // `label`.
    std::unique_ptr<DM::DownloadedInstrument> Download(DM::Collection& collection, uint32_t patch, uint32_t label)
    {
        std::unique_ptr<DM::Instrument> instrument = collection.GetInstrument(patch);
        EXPECT_TRUE(instrument) << "patch " << std::hex << patch;
        if (!instrument) {
            return nullptr;
        }
        EXPECT_TRUE(instrument->SetPatch(label));
        auto downloaded = port_->DownloadInstrument(*instrument, 0, 127);
        EXPECT_TRUE(downloaded);
        return downloaded;
    }

    int SoundFontCount() { return fluid_synth_sfcount(engine_->Synth()); }

private:
    std::shared_ptr<SynthEngine> engine_;
    // Shared with the port's latency clocks, which may outlive the rig.
    std::shared_ptr<int64_t> now_ = std::make_shared<int64_t>(0);
    std::shared_ptr<DM::System> system_;
    std::unique_ptr<DM::DirectMusic> directMusic_;
    std::unique_ptr<DM::Port> port_;
    std::unique_ptr<DM::MusicBuffer> buffer_;
    std::unique_ptr<DM::Loader> loader_;
    std::unique_ptr<DM::Collection> defaultCollection_;
};

// ---------------------------------------------------------------------------
// Which instrument a program change selects. Both DLS collections are added
// in every case, small-gm.dls last: FluidSynth on its own would take its
// piano, steel guitar, organ, strings and drum kit (the last loaded first),
// and substitute bank 0 for bank 8.

enum class Font { Default, Bank8, SmallGm };

struct Download {
    Font from;
    uint32_t patch;
    uint32_t label;
};

struct RoutingCase {
    const char* name;
    std::vector<Download> downloads;
    std::vector<Bytes> messages;  // one every 10 frames
    int channel;
    Font font;
    int bank;
    int program;
};

const RoutingCase RoutingCases[] = {
    {"DownloadedDlsBank",
     {{Font::Bank8, 0x080019, 0x080019}},
     {Cc(3, 0, 8), Cc(3, 32, 0), Pc(3, 25)},
     3,
     Font::Bank8,
     2048,
     25},
    // The instrument of bank 0 relabelled for a bank no collection has.
    {"BankZeroRelabelledForAMissingBank",
     {{Font::Default, 0x000019, 0x080019}},
     {Cc(3, 0, 8), Pc(3, 25)},
     3,
     Font::Default,
     0,
     25},
    {"RelabelledInstrumentAnswersToItsNewPatch",
     {{Font::Default, 0x000028, 0x080019}},
     {Cc(3, 0, 8), Pc(3, 25)},
     3,
     Font::Default,
     0,
     40},
    {"DownloadedDlsDrumKit", {{Font::SmallGm, 0x80000000, 0x80000000}}, {Pc(9, 0)}, 9, Font::SmallGm, 128, 0},
    // Bank select LSB 1 makes another patch, one nobody downloaded.
    {"BankLsbIsPartOfThePatch",
     {{Font::Bank8, 0x080019, 0x080019}},
     {Cc(3, 0, 8), Cc(3, 32, 1), Pc(3, 25)},
     3,
     Font::Default,
     0,
     25},
    // Patches nobody downloaded: the default collection's, by its own bank
    // rules, whatever the collections added on top hold.
    {"CollectionsAddedLeaveTheChannelsAlone", {}, {}, 0, Font::Default, 0, 0},
    {"NotDownloadedPlaysTheDefault", {}, {Pc(0, 25)}, 0, Font::Default, 0, 25},
    {"NotDownloadedDrumsPlayTheDefaultKit", {}, {Pc(9, 0)}, 9, Font::Default, 128, 0},
    {"DefaultKitByProgram", {}, {Pc(9, 25)}, 9, Font::Default, 128, 25},
    {"MissingBankFallsBackToBankZero", {}, {Cc(0, 0, 8), Pc(0, 25)}, 0, Font::Default, 0, 25},
    {"MissingKitFallsBackToTheStandardKit", {}, {Pc(9, 1)}, 9, Font::Default, 128, 0},
    // Resets select every channel's program 0 again, by the same rules.
    {"GsResetSelectsTheDefault", {}, {Pc(0, 19), GsReset}, 0, Font::Default, 0, 0},
    {"GmSystemOnSelectsTheDefaultKit", {}, {Pc(9, 25), GmSystemOn}, 9, Font::Default, 128, 0},
    {"SystemResetSelectsTheDefault", {}, {Pc(0, 19), {0xFF, 0, 0}}, 0, Font::Default, 0, 0},
    {"ResetForgetsTheBank",
     {{Font::Bank8, 0x080019, 0x080019}},
     {Cc(3, 0, 8), GsReset, Pc(3, 25)},
     3,
     Font::Default,
     0,
     25},
    // A GS rhythm part plays drum kits (part 2 is channel 1, part 10 channel
    // 9); FluidSynth selects program 0 when the part changes.
    {"RhythmPartPlaysTheDefaultKit", {}, {Pc(1, 25), RhythmPart(0x2, 1)}, 1, Font::Default, 128, 0},
    {"RhythmPartSelectsKitsByProgram", {}, {RhythmPart(0x2, 1), Pc(1, 25)}, 1, Font::Default, 128, 25},
    {"RhythmPartBackToMelodic", {}, {RhythmPart(0x0, 0), Pc(9, 25)}, 9, Font::Default, 0, 25},
    {"RhythmPartOfAnotherDeviceIgnored", {}, {GsDt1(0x11, 0x40, 0x12, 0x15, 1), Pc(1, 25)}, 1, Font::Default, 0, 25},
    {"ResetEndsTheRhythmPart", {}, {RhythmPart(0x2, 1), GsReset, Pc(1, 25)}, 1, Font::Default, 0, 25},
};

void PrintTo(const RoutingCase& c, std::ostream* out)
{
    *out << c.name;
}

class PortRoutingTest : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(PortRoutingTest, ProgramChangeSelectsTheRoutedInstrument)
{
    const RoutingCase& c = GetParam();
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    std::unique_ptr<DM::Collection> bank8 = rig.Load(DlsDir + "/bank8.dls");
    std::unique_ptr<DM::Collection> smallGm = rig.Load(DlsDir + "/small-gm.dls");
    ASSERT_TRUE(bank8 && smallGm);
    const std::map<Font, DM::Collection*> collections = {
        {Font::Default, &rig.DefaultCollection()}, {Font::Bank8, bank8.get()}, {Font::SmallGm, smallGm.get()}};
    std::vector<std::unique_ptr<DM::DownloadedInstrument>> downloads;
    for (const Download& d : c.downloads) {
        downloads.push_back(rig.Download(*collections.at(d.from), d.patch, d.label));
    }
    int64_t frame = 10;
    for (const Bytes& message : c.messages) {
        rig.Send(frame, message);
        frame += 10;
    }
    rig.RenderTo(1024);
    const int font = c.font == Font::Default ? rig.Engine().SoundFontId() : SoundFontIdOf(*collections.at(c.font));
    EXPECT_EQ(HeldPreset(rig.Engine(), c.channel), (Held{font, c.bank, c.program}));
}

INSTANTIATE_TEST_SUITE_P(Patches, PortRoutingTest, ::testing::ValuesIn(RoutingCases), TslTest::CaseName());

TEST(PortRoutingFrameTest, ProgramChangeSelectsAtExactlyItsFrame)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    std::unique_ptr<DM::Collection> bank8 = rig.Load(DlsDir + "/bank8.dls");
    ASSERT_TRUE(bank8);
    auto downloaded = rig.Download(*bank8, 0x080019, 0x080019);
    rig.Send(1000, Cc(3, 0, 8));
    rig.Send(1000, Cc(3, 32, 0));
    rig.Send(1000, Pc(3, 25));
    rig.RenderTo(700);
    rig.RenderTo(1000);
    EXPECT_EQ(HeldPreset(rig.Engine(), 3), (Held{rig.Engine().SoundFontId(), 0, 0})) << "selected before its frame";
    rig.RenderTo(1001);
    EXPECT_EQ(HeldPreset(rig.Engine(), 3), (Held{SoundFontIdOf(*bank8), 2048, 25}));
}

TEST(PortRoutingDownloadTest, LatestDownloadWinsAndUnloadingLetsGo)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    std::unique_ptr<DM::Collection> bank8 = rig.Load(DlsDir + "/bank8.dls");
    ASSERT_TRUE(bank8);
    const int defaultId = rig.Engine().SoundFontId();
    auto violin = rig.Download(rig.DefaultCollection(), 0x000028, 0x080019);
    auto dls = rig.Download(*bank8, 0x080019, 0x080019);
    ASSERT_TRUE(violin && dls);
    const auto selectAt = [&](int64_t frame) {
        rig.Send(frame, Cc(3, 0, 8));
        rig.Send(frame, Pc(3, 25));
        rig.RenderTo(frame + 1);
        return HeldPreset(rig.Engine(), 3);
    };
    EXPECT_EQ(selectAt(100), (Held{SoundFontIdOf(*bank8), 2048, 25}));
    EXPECT_TRUE(rig.Port().UnloadInstrument(*dls));
    EXPECT_FALSE(rig.Port().UnloadInstrument(*dls)) << "unloaded twice";
    EXPECT_EQ(selectAt(200), (Held{defaultId, 0, 40}));
    violin.reset();  // releasing unloads too
    EXPECT_EQ(selectAt(300), (Held{defaultId, 0, 25}));
}

TEST(PortRoutingDownloadTest, InstrumentOfAnotherEngineIsRefused)
{
    PortRig rig;
    PortRig other;
    ASSERT_TRUE(rig.Ready() && other.Ready());
    std::unique_ptr<DM::Instrument> foreign = other.DefaultCollection().GetInstrument(0);
    std::unique_ptr<DM::Instrument> own = rig.DefaultCollection().GetInstrument(0);
    ASSERT_TRUE(foreign && own);
    EXPECT_FALSE(rig.Port().DownloadInstrument(*foreign, 0, 127));
    EXPECT_FALSE(rig.Port().DownloadInstrument(*own, 0, 128)) << "no note 128";
    EXPECT_TRUE(rig.Port().DownloadInstrument(*own, 0, 127));
}

// Without a port the engine is left to FluidSynth as before: the built-in
// synthesizer device plays the offline engine that way.
TEST(PortRoutingDownloadTest, ReleasedPortTurnsTheRoutingOff)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    std::unique_ptr<DM::Collection> smallGm = rig.Load(DlsDir + "/small-gm.dls");
    ASSERT_TRUE(smallGm);
    rig.Send(10, Pc(0, 19));
    rig.RenderTo(64);
    ASSERT_EQ(HeldPreset(rig.Engine(), 0).soundFont, rig.Engine().SoundFontId());
    rig.ReleasePort();
    rig.Engine().QueueShortMessage(rig.Engine().RenderedFrames(), 0xC0, 19, 0);
    rig.RenderTo(128);
    EXPECT_EQ(HeldPreset(rig.Engine(), 0), (Held{SoundFontIdOf(*smallGm), 0, 19}));
}

// ---------------------------------------------------------------------------
// Collections.

struct InstrumentCase {
    const char* name;
    Font font;
    uint32_t patch;
    bool found;
};

const InstrumentCase InstrumentCases[] = {
    // The default SoundFont (TimGM6mb: bank 0, and drum kits 0, 8, 16, 24,
    // 25, 32, 40, 48): a melodic bank is an MSB with the LSB 0, kits are on
    // bank 0.
    {"DefaultPiano", Font::Default, 0x000000, true},
    {"DefaultSteelGuitar", Font::Default, 0x000019, true},
    {"DefaultHasNoBank8", Font::Default, 0x080019, false},
    {"DefaultHasNoLsb1", Font::Default, 0x000119, false},
    {"DefaultStandardKit", Font::Default, 0x80000000, true},
    {"DefaultKit25", Font::Default, 0x80000019, true},
    {"DefaultHasNoKit1", Font::Default, 0x80000001, false},
    {"DefaultHasNoKitsOnBank8", Font::Default, 0x80080000, false},
    {"DefaultHasNoKitsOnLsb1", Font::Default, 0x80000100, false},
    {"NoProgram128", Font::Default, 0x000080, false},
    // DLS: MSB and LSB both count; drums are another bank.
    {"DlsBank8", Font::Bank8, 0x080019, true},
    {"DlsBank8NotBank0", Font::Bank8, 0x000019, false},
    {"DlsBank8NotLsb1", Font::Bank8, 0x080119, false},
    {"DlsBank8NotDrums", Font::Bank8, 0x80080019, false},
    {"SmallGmPiano", Font::SmallGm, 0x000000, true},
    {"SmallGmOrgan", Font::SmallGm, 0x000013, true},
    {"SmallGmHasNoProgram1", Font::SmallGm, 0x000001, false},
    {"SmallGmKit", Font::SmallGm, 0x80000000, true},
    {"SmallGmHasNoKit25", Font::SmallGm, 0x80000019, false},
    {"SmallGmHasNoBank1", Font::SmallGm, 0x010000, false},
};

void PrintTo(const InstrumentCase& c, std::ostream* out)
{
    *out << c.name;
}

class CollectionInstrumentTest : public ::testing::TestWithParam<InstrumentCase> {};

TEST_P(CollectionInstrumentTest, HasThePresetByItsBankRules)
{
    const InstrumentCase& c = GetParam();
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    std::unique_ptr<DM::Collection> loaded;
    if (c.font != Font::Default) {
        loaded = rig.Load(DlsDir + (c.font == Font::Bank8 ? "/bank8.dls" : "/small-gm.dls"));
        ASSERT_TRUE(loaded);
    }
    DM::Collection& collection = loaded ? *loaded : rig.DefaultCollection();
    EXPECT_EQ(collection.GetInstrument(c.patch) != nullptr, c.found);
}

INSTANTIATE_TEST_SUITE_P(Patches, CollectionInstrumentTest, ::testing::ValuesIn(InstrumentCases), TslTest::CaseName());

struct BadFileCase {
    const char* name;
    std::string path;
};

const BadFileCase BadFileCases[] = {
    {"Missing", DlsDir + "/nothing-here.dls"},
    {"WaveFileNamedDls", DlsDir + "/not-a-dls.dls"},
    {"SoundFont", TslTest::TimGm6mb},
    {"Directory", DlsDir},
    {"Empty", ""},
};

class CollectionFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(CollectionFileTest, OnlyDlsFilesLoad)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    const int before = rig.SoundFontCount();
    EXPECT_FALSE(rig.Load(GetParam().path));
    EXPECT_EQ(rig.SoundFontCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, CollectionFileTest, ::testing::ValuesIn(BadFileCases), TslTest::CaseName());

// A wave link of a DLS region names its wave by an index into the file's
// pool table, whose entry gives the wave's place in the wave pool.
// FluidSynth's DLS reader follows a link past the table, or an entry that
// is not the start of a wave, to a wave that is not there and crashes the
// process; such a file is refused before it gets there. In bank8.dls the
// table has 7 entries, the first at 0 and the second at 4138, and each is
// linked. A wave of the pool that lacks its format or its samples makes the
// reader take an instrument for a region and write over the heap (the
// process dies an input or two later): such a file is refused too. The
// first "fmt " and "data" of bank8.dls are the first wave's. So is a chunk
// whose count of entries wraps in 32 bits to what the chunk holds, which the
// reader lets through: the pool table's then crashes it, an articulation's
// keeps it reading for minutes (bank8.dls: 7 table entries, 13 connection
// blocks in the first articulation, 1 loop in the first sample info). And
// so is a chunk that runs past the list holding it: the reader adds sizes in
// 32 bits, and one of 4 GiB less 8 bytes brings it back to the same chunk
// for ever.
struct WaveLinkCase {
    const char* name;
    const char* chunk;  // the first chunk of this kind gets...
    size_t offset;      // ...at this distance from its tag...
    uint32_t value;     // ...this value, little-endian
    bool loads;
};

// A wave link's index lies after the tag, the size, the options, the phase
// group and the channel; the pool table's first entry after the tag, the
// size, the table's header size and its entry count.
constexpr size_t LinkIndex = 16;
constexpr size_t FirstTableEntry = 16;
// The counts after the tag, the size and the header's size; a sample
// info's after its unity note, fine tune, attenuation and options too.
constexpr size_t EntryCount = 12;
constexpr size_t ChunkSize = 4;
constexpr size_t LoopCount = 24;
// Far longer than any of these files takes to load or be refused.
constexpr unsigned LoadLimitSeconds = 30;

// Adds `file` to a port of its own: it loads (one SoundFont more on the
// engine) or is refused (none), as `loads` says. Some files send the reader
// round in a circle for ever when they get past the checks: the alarm ends
// the test with a failure instead of leaving it to the suite's timeout.
void ExpectLoads(const std::string& file, bool loads)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    const int before = rig.SoundFontCount();
    ::alarm(LoadLimitSeconds);
    const std::unique_ptr<DM::Collection> collection = rig.Load(file);
    ::alarm(0);
    EXPECT_EQ(collection != nullptr, loads);
    EXPECT_EQ(rig.SoundFontCount(), before + (loads ? 1 : 0));
}

// A chunk's tag as the value that spells it.
constexpr uint32_t TagValue(const char (&tag)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(tag[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(tag[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(tag[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(tag[3])) << 24;
}

const WaveLinkCase WaveLinkCases[] = {
    {"LinkToLastTableEntry", "wlnk", LinkIndex, 6, true},
    {"LinkJustPastTheTable", "wlnk", LinkIndex, 7, false},
    {"LinkFarPastTheTable", "wlnk", LinkIndex, 0x0800'0000, false},
    {"EntryAtAnotherWave", "ptbl", FirstTableEntry, 4138, true},
    {"EntryInsideAWave", "ptbl", FirstTableEntry, 2, false},
    {"EntryPastThePool", "ptbl", FirstTableEntry, 0x1000'0000, false},
    {"WaveWithoutFormat", "fmt ", 0, TagValue("JUNK"), false},
    {"WaveWithoutSamples", "data", 0, TagValue("JUNK"), false},
    {"TableCountWraps", "ptbl", EntryCount, 0x4000'0007, false},
    {"TableCountPastTheChunk", "ptbl", EntryCount, 8, false},
    {"ConnectionCountWraps", "art2", EntryCount, 0x4000'000D, false},
    {"LoopCountWraps", "wsmp", LoopCount, 0x1000'0001, false},
    {"ChunkSizeWrapsToItself", "colh", ChunkSize, 0xFFFF'FFF8, false},
    {"ChunkPastItsList", "wlnk", ChunkSize, 0x1000, false},
};

class CollectionWaveLinkTest : public ::testing::TestWithParam<WaveLinkCase> {};

TEST_P(CollectionWaveLinkTest, OnlyLinksToWavesLoad)
{
    const WaveLinkCase& param = GetParam();
    std::vector<char> bytes = TslTest::FileBytes(DlsDir + "/bank8.dls");
    const std::string tag = param.chunk;
    const auto chunk = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(chunk, bytes.end());
    const auto at = static_cast<size_t>(chunk - bytes.begin()) + param.offset;
    for (size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((param.value >> (8 * i)) & 0xFF);
    }
    const TslTest::TempDir folder;
    ExpectLoads(folder.Write("links.dls", Bytes(bytes.begin(), bytes.end())), param.loads);
}

INSTANTIATE_TEST_SUITE_P(Links, CollectionWaveLinkTest, ::testing::ValuesIn(WaveLinkCases), TslTest::CaseName());

// A pool-table entry that gives the place of no wave crashes the reader even
// when no region links it: the first wave's list is retagged and the one
// link to it (index 0) renamed away.
TEST(CollectionWaveLinkTest, AnUnlinkedEntryOffAWaveIsRefused)
{
    std::vector<char> bytes = TslTest::FileBytes(DlsDir + "/bank8.dls");
    const std::string wave = "wave";
    const auto firstWave = std::search(bytes.begin(), bytes.end(), wave.begin(), wave.end());
    ASSERT_NE(firstWave, bytes.end());
    std::copy_n("JUNK", 4, firstWave);
    // options and phase group 0, channel 1, table index 0
    const std::string linkToFirst("wlnk\x0c\0\0\0"
                                  "\0\0\0\0"
                                  "\x01\0\0\0"
                                  "\0\0\0\0",
                                  20);
    const auto link = std::search(bytes.begin(), bytes.end(), linkToFirst.begin(), linkToFirst.end());
    ASSERT_NE(link, bytes.end());
    std::copy_n("JUNK", 4, link);
    const TslTest::TempDir folder;
    ExpectLoads(folder.Write("entry.dls", Bytes(bytes.begin(), bytes.end())), false);
}

// bank8.dls changed in one thing each (DlsVariants.h): a file that would
// crash libinstpatch, or fail its assertions, is refused before it gets
// there, and the others load or not as libinstpatch takes them. A wave with
// empty samples crashed the process in TSLAddDLS (SIGSEGV in
// ipatch_converter_convert), whichever of the 7 it was.
class CollectionVariantTest : public ::testing::TestWithParam<TslTest::Dls::Variant> {};

TEST_P(CollectionVariantTest, LoadsOnlyWhenSound)
{
    const std::vector<char> original = TslTest::FileBytes(DlsDir + "/bank8.dls");
    TslTest::Dls::Collection variant(Bytes(original.begin(), original.end()));
    GetParam().change(variant);
    const TslTest::TempDir folder;
    ExpectLoads(folder.Write("variant.dls", variant.Write()), GetParam().loads);
}

INSTANTIATE_TEST_SUITE_P(Bank8, CollectionVariantTest, ::testing::ValuesIn(TslTest::Dls::Variants()),
                         TslTest::CaseName());

TEST(CollectionLoaderTest, RelativePathsAreFoundInTheSearchDirectory)
{
    // File names in UTF-8, whatever the machine's locale.
    TslTest::ScopedEnvironment locale("LC_ALL", "C");
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    EXPECT_TRUE(rig.Loader().LoadCollectionFromFile(u"bank8.dls"));

    TslTest::TempDir elsewhere;
    const std::string name = "音色バンク8.dls";
    std::filesystem::copy_file(DlsDir + "/bank8.dls", elsewhere.Path() / name);
    EXPECT_FALSE(rig.Loader().LoadCollectionFromFile(U16(name))) << "found in the old search directory";
    ASSERT_TRUE(rig.Loader().SetSearchDirectory(U16(elsewhere.Path().string())));
    EXPECT_TRUE(rig.Loader().LoadCollectionFromFile(U16(name)));
    EXPECT_FALSE(rig.Loader().LoadCollectionFromFile(u"bank8.dls"));
    EXPECT_TRUE(rig.Load(DlsDir + "/bank8.dls")) << "an absolute path";
}

// A name with the host's bytes opens by them, not by its UTF-16 text: the
// round trip is not exact in every character set, and a name that is not
// text in the locale's (Latin-1 bytes under UTF-8) has no text at all.
TEST(CollectionLoaderTest, NamesOpenByTheHostsBytes)
{
    TslTest::ScopedEnvironment locale("LC_ALL", "C.UTF-8");
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    TslTest::TempDir dir;
    std::filesystem::copy_file(DlsDir + "/bank8.dls", dir.Path() / "caf\xE9.dls");
    std::filesystem::copy_file(DlsDir + "/bank8.dls", dir.Path() / "other.dls");
    ASSERT_TRUE(rig.Loader().SetSearchDirectory(U16(dir.Path().string())));
    EXPECT_TRUE(rig.Loader().LoadCollectionFromFile(Platform::FileName(u"caf\u00E9.dls", "caf\xE9.dls")));
    EXPECT_FALSE(rig.Loader().LoadCollectionFromFile(Platform::FileName(u"other.dls", "missing.dls")))
        << "opened by the text";
    EXPECT_TRUE(rig.Loader().LoadCollectionFromFile(Platform::FileName(u"other.dls"))) << "a name with text alone";
}

// What is not a regular file is refused without being opened: a FIFO that
// nobody writes to would hold the host's thread in open() for ever.
TEST(CollectionLoaderTest, OnlyRegularFilesAreOpened)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    TslTest::TempDir dir;
    const std::string fifo = (dir.Path() / "fifo.dls").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir.Path().string(), std::string("/dev/zero"), fifo}) {
        SCOPED_TRACE(path);
        auto loading = std::async(std::launch::async, [&] { return rig.Load(path) != nullptr; });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the load still waits";
            // A writer that comes and goes lets the open return.
            const int writer = ::open(fifo.c_str(), O_WRONLY);
            ::close(writer);
        }
        EXPECT_FALSE(loading.get());
    }
}

TEST(CollectionLoaderTest, NothingLoadsWithoutAPort)
{
    auto engine = std::shared_ptr<SynthEngine>(TslTest::MakeEngine());
    ASSERT_TRUE(engine);
    const auto system = CreateSynthPortSystem(OfflineEngineOutputs(
        engine, [] { return int64_t{0}; }, true));
    const auto loader = system->CreateLoader();
    const std::u16string bank8 = U16(DlsDir + "/bank8.dls");
    EXPECT_FALSE(loader->GetDefaultCollection());
    EXPECT_FALSE(loader->LoadCollectionFromFile(bank8));

    const auto directMusic = system->CreateDirectMusic();
    DM::PortId id{};
    ASSERT_TRUE(directMusic->GetDefaultPort(id));
    auto port = directMusic->CreatePort(id, DefaultParams());
    ASSERT_TRUE(port);
    EXPECT_TRUE(loader->GetDefaultCollection());
    EXPECT_TRUE(loader->LoadCollectionFromFile(bank8));
    port.reset();
    EXPECT_FALSE(loader->LoadCollectionFromFile(bank8));
    EXPECT_EQ(fluid_synth_sfcount(engine->Synth()), 1);
}

TEST(CollectionLoaderTest, ReleasingACollectionUnloadsIt)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    const int before = rig.SoundFontCount();
    auto first = rig.Load(DlsDir + "/bank8.dls");
    auto second = rig.Load(DlsDir + "/bank8.dls");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(rig.SoundFontCount(), before + 2) << "the same file twice is two collections";
    first.reset();
    EXPECT_EQ(rig.SoundFontCount(), before + 1);
    EXPECT_NE(fluid_synth_get_sfont_by_id(rig.Engine().Synth(), SoundFontIdOf(*second)), nullptr);
    // The default collection is the engine's own SoundFont: it stays.
    auto defaultAgain = rig.Loader().GetDefaultCollection();
    ASSERT_TRUE(defaultAgain);
    EXPECT_EQ(SoundFontIdOf(*defaultAgain), rig.Engine().SoundFontId());
    defaultAgain.reset();
    EXPECT_EQ(rig.SoundFontCount(), before + 1);
}

// A channel playing an instrument of a collection that goes away gets its
// instrument by the rules again, from the next block on.
TEST(CollectionLoaderTest, ChannelsOfAReleasedCollectionPlayTheDefault)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    auto smallGm = rig.Load(DlsDir + "/small-gm.dls");
    ASSERT_TRUE(smallGm);
    auto organ = rig.Download(*smallGm, 0x000013, 0x000013);
    rig.Send(10, Pc(0, 19));
    rig.RenderTo(64);
    ASSERT_EQ(HeldPreset(rig.Engine(), 0), (Held{SoundFontIdOf(*smallGm), 0, 19}));
    smallGm.reset();
    rig.RenderTo(128);
    EXPECT_EQ(HeldPreset(rig.Engine(), 0), (Held{rig.Engine().SoundFontId(), 0, 19}));
    rig.Send(200, Pc(0, 19));
    rig.RenderTo(256);
    EXPECT_EQ(HeldPreset(rig.Engine(), 0), (Held{rig.Engine().SoundFontId(), 0, 19}))
        << "the download of an unloaded collection";
}

// Collections, instruments and clocks hold the engine: any order of release
// is safe, and the collection still unloads its SoundFont.
TEST(CollectionLoaderTest, CollectionMayOutliveThePortAndTheSystem)
{
    std::unique_ptr<DM::Collection> bank8;
    std::unique_ptr<DM::DownloadedInstrument> downloaded;
    std::unique_ptr<DM::ReferenceClock> clock;
    std::shared_ptr<SynthEngine> engine;
    {
        PortRig rig;
        ASSERT_TRUE(rig.Ready());
        engine = rig.SharedEngine();
        bank8 = rig.Load(DlsDir + "/bank8.dls");
        ASSERT_TRUE(bank8);
        downloaded = rig.Download(*bank8, 0x080019, 0x080019);
        clock = rig.Port().GetLatencyClock();
    }
    DM::ReferenceTime time = -1;
    EXPECT_TRUE(clock->GetTime(time));
    EXPECT_EQ(fluid_synth_sfcount(engine->Synth()), 2);
    bank8.reset();
    EXPECT_EQ(fluid_synth_sfcount(engine->Synth()), 1);
    downloaded.reset();
}

// ---------------------------------------------------------------------------
// Music buffers.

TEST(MusicBufferTest, EventsTakeTheirSizeOfTheCapacity)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    DM::MusicBuffer& buffer = rig.Buffer();
    const auto sysex = [](uint32_t length) {
        Bytes bytes(length, 0x10);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        return bytes;
    };
    const Bytes fits = sysex(108);
    const Bytes tooLong = sysex(109);
    EXPECT_TRUE(buffer.PackUnstructured(0, 0, 108, fits.data()));
    EXPECT_FALSE(buffer.PackStructured(0, 0, 0x5C0)) << "the buffer is full";
    EXPECT_TRUE(buffer.Flush());
    EXPECT_FALSE(buffer.PackUnstructured(0, 0, 109, tooLong.data()));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(buffer.PackStructured(i, 0, 0x5C0)) << "message " << i;
    }
    EXPECT_FALSE(buffer.PackStructured(5, 0, 0x5C0)) << "6 x 24 bytes";
    EXPECT_TRUE(buffer.Flush());
    EXPECT_TRUE(buffer.PackUnstructured(0, 0, static_cast<uint32_t>(TslTest::GsReset.size()), TslTest::GsReset.data()));
    EXPECT_TRUE(buffer.PackStructured(0, 0, 0x5C0)) << "32 + 24 bytes";
}

TEST(MusicBufferTest, OnlyWholeExclusiveMessagesPack)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    const Bytes cases[] = {{0x90, 60, 100}, {0xF0, 0x41, 0x10}, {0xF0}, {0x41, 0x10, 0xF7}};
    for (const Bytes& bytes : cases) {
        EXPECT_FALSE(rig.Buffer().PackUnstructured(0, 0, static_cast<uint32_t>(bytes.size()), bytes.data()))
            << "first byte " << int{bytes[0]} << ", " << bytes.size() << " bytes";
    }
    EXPECT_FALSE(rig.Buffer().PackUnstructured(0, 0, 6, nullptr));
}

TEST(MusicBufferTest, BufferSizesAreWhatWasAsked)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    const auto big = rig.DirectMusic().CreateMusicBuffer({28, 0, 4096});
    ASSERT_TRUE(big);
    int packed = 0;
    while (big->PackStructured(0, 0, 0x643C90)) {
        ++packed;
    }
    EXPECT_EQ(packed, 4096 / 24);
    const auto empty = rig.DirectMusic().CreateMusicBuffer({28, 0, 0});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->PackStructured(0, 0, 0x643C90));
    EXPECT_FALSE(rig.DirectMusic().CreateMusicBuffer({28, 0, 0xFFFF'FFFF}));
}

int Cc7(SynthEngine& engine, int channel)
{
    int value = -1;
    fluid_synth_get_cc(engine.Synth(), channel, 7, &value);
    return value;
}

TEST(MusicBufferTest, PlayBufferAppliesEveryEventAtItsStampsFrame)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    const auto buffer = rig.DirectMusic().CreateMusicBuffer({28, 0, 256});
    ASSERT_TRUE(buffer);
    const auto volume = [&](DM::ReferenceTime time, uint32_t group, int value) {
        EXPECT_TRUE(buffer->PackStructured(time, group, 0xB0 | 7 << 8 | static_cast<uint32_t>(value) << 16));
    };
    // 100 ns units fall in the frame their time lies in: 226.8 of them a
    // frame at 44.1 kHz.
    volume(rig.Time(100), 0, 10);
    volume(rig.Time(250) + 200, 0, 20);
    volume(rig.Time(251), 0, 30);
    volume(rig.Time(300), 2, 99);  // a channel group the port does not have
    volume(rig.Time(350), 1, 40);
    ASSERT_TRUE(buffer->PackUnstructured(rig.Time(400), 0, static_cast<uint32_t>(GsReset.size()), GsReset.data()));
    ASSERT_TRUE(rig.Port().PlayBuffer(*buffer));

    const std::map<int64_t, int> expected = {{100, 100}, {101, 10}, {250, 10}, {251, 20}, {252, 30},
                                             {350, 30},  {351, 40}, {400, 40}, {401, 100}};
    std::map<int64_t, int> seen;
    for (int64_t frames = 1; frames <= 420; ++frames) {
        rig.RenderTo(frames);
        EXPECT_NE(Cc7(rig.Engine(), 0), 99) << "after " << frames << " frames";
        if (expected.contains(frames)) {
            seen[frames] = Cc7(rig.Engine(), 0);
        }
    }
    EXPECT_EQ(seen, expected);

    // A stamp already past plays at the next block.
    EXPECT_TRUE(buffer->Flush());
    volume(rig.Time(10), 0, 55);
    ASSERT_TRUE(rig.Port().PlayBuffer(*buffer));
    rig.RenderTo(421);
    EXPECT_EQ(Cc7(rig.Engine(), 0), 55);
}

// ---------------------------------------------------------------------------
// Latency clocks.

TEST(LatencyClockTest, OfflineItIsTheTimeOfTheRenderersNow)
{
    TslTest::TempDir dir;
    auto engine = std::shared_ptr<SynthEngine>(TslTest::MakeEngine());
    ASSERT_TRUE(engine);
    Platform::VirtualClock clock;
    std::string error;
    auto renderer =
        OfflineRenderer::Create(*engine, clock, (dir.Path() / "out.wav").string(), WavSampleFormat::Float32, error);
    ASSERT_TRUE(renderer) << error;
    const auto system = CreateSynthPortSystem(OfflineEngineOutputs(engine, renderer->NowFrameSource(), true));
    const auto directMusic = system->CreateDirectMusic();
    DM::PortId id{};
    ASSERT_TRUE(directMusic->GetDefaultPort(id));
    const auto port = directMusic->CreatePort(id, DefaultParams());
    ASSERT_TRUE(port);
    const auto latency = port->GetLatencyClock();
    ASSERT_TRUE(latency);
    // Steps of virtual time, in ns: the engine renders behind in blocks.
    for (const int64_t step : {int64_t{0}, int64_t{1}, int64_t{22'675}, int64_t{5'000'000}, int64_t{1'000'000'007}}) {
        clock.AdvanceNanoseconds(step);
        DM::ReferenceTime time = -1;
        ASSERT_TRUE(latency->GetTime(time));
        EXPECT_EQ(time, engine->HundredNanosecondsAtFrameStart(renderer->FrameNow())) << "after " << step;
        EXPECT_EQ(engine->FrameAtHundredNanoseconds(time), renderer->FrameNow()) << "after " << step;
    }
    EXPECT_TRUE(renderer->Finish());
}

// In real time, on an engine rendered by hand as a driver would: 441-frame
// blocks every 10 ms from 1 s on, until the engine loses a block (an xrun)
// and its blocks start 441 frames behind the line; a second of that moves
// the line back. The clock holds its time meanwhile, never behind the
// engine's rendered frames.
TEST(LatencyClockTest, InRealTimeItNeverGoesBack)
{
    constexpr int32_t Block = 441;
    std::shared_ptr<SynthEngine> engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    TslTest::FakeClock clock;
    auto placer = std::make_shared<FramePlacer>(clock);
    const EngineOutput output(engine, placer, nullptr);
    const auto latency =
        std::make_unique<PortLatencyClock>(engine, output.NowFrameSource(), PortLatencyClock::NewLatest());
    std::vector<float> samples(Block * 2);

    DM::ReferenceTime previous = std::numeric_limits<int64_t>::min();
    bool lineMovedBack = false;
    int64_t lastRaw = 0;
    // Read just before and just after each block starts (the line moves
    // there) and halfway through it.
    const auto read = [&](int64_t i) {
        DM::ReferenceTime time = 0;
        ASSERT_TRUE(latency->GetTime(time));
        const int64_t raw = engine->HundredNanosecondsAtFrameStart(placer->FrameForNow(engine->RenderedFrames()));
        EXPECT_GE(time, previous) << "block " << i;
        EXPECT_GE(time, raw) << "block " << i;
        EXPECT_GE(engine->FrameAtHundredNanoseconds(time), engine->RenderedFrames()) << "block " << i;
        lineMovedBack = lineMovedBack || raw < previous;
        previous = time;
        lastRaw = raw;
    };
    for (int64_t i = 0; i < 250; ++i) {
        const int64_t blockNs = 1'000'000'000 + i * 10'000'000;
        clock.Set(blockNs);
        read(i);
        if (i != 100) {  // the lost block
            placer->BlockStarts(engine->RenderedFrames(), Block, engine->SampleRate());
            engine->Render(samples.data(), Block);
        }
        read(i);
        clock.Set(blockNs + 5'000'000);
        read(i);
    }
    EXPECT_TRUE(lineMovedBack) << "the case did not move the line back";
    EXPECT_EQ(previous, lastRaw) << "the clock did not follow the line again";
}

// Readers on several threads while the driver lays two lines in turn, one a
// frame ahead of the other: no reader ever sees the time go back.
TEST(LatencyClockTest, ConcurrentReadersNeverSeeItGoBack)
{
    std::shared_ptr<SynthEngine> engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    TslTest::FakeClock clock;
    clock.Set(5'000'000'000);
    auto placer = std::make_shared<FramePlacer>(clock);
    placer->BlockStarts(10'000, 441, 44100);
    const EngineOutput output(engine, placer, nullptr);
    const auto shared = PortLatencyClock::NewLatest();
    std::atomic<bool> done{false};
    std::thread driver([&] {
        while (!done.load()) {
            placer->BlockStarts(10'000, 441, 48000);
            placer->BlockStarts(10'000, 441, 44100);
        }
    });
    std::atomic<int64_t> backwards{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            const auto latency = std::make_unique<PortLatencyClock>(engine, output.NowFrameSource(), shared);
            DM::ReferenceTime previous = 0;
            for (int i = 0; i < 50'000; ++i) {
                DM::ReferenceTime time = 0;
                latency->GetTime(time);
                backwards += time < previous ? 1 : 0;
                previous = time;
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    done.store(true);
    driver.join();
    EXPECT_EQ(backwards.load(), 0);
}

// ---------------------------------------------------------------------------
// The port's parameters and the system.

TEST(PortParamsTest, OfflineVoicesFollowTheParamsAndComeBack)
{
    auto engine = std::shared_ptr<SynthEngine>(TslTest::MakeEngine());
    ASSERT_TRUE(engine);
    const int before = fluid_synth_get_polyphony(engine->Synth());
    DM::PortParams params = DefaultParams();
    params.voices = 48;
    {
        PortRig rig(params, true, engine);
        ASSERT_TRUE(rig.Ready());
        EXPECT_EQ(fluid_synth_get_polyphony(engine->Synth()), 48);
    }
    EXPECT_EQ(fluid_synth_get_polyphony(engine->Synth()), before);
    params.validParams &= ~DM::PortParamsVoices;
    PortRig rig(params, true, engine);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(fluid_synth_get_polyphony(engine->Synth()), before);
}

struct EffectsCase {
    const char* name;
    bool allowed;
    uint32_t validParams;
    uint32_t flags;
    bool reverb;
    bool chorus;
};

const EffectsCase EffectsCases[] = {
    {"BothOn", true, 0x2B, 3, true, true},
    {"BothOff", true, 0x2B, 0, false, false},
    {"ReverbOnly", true, 0x2B, DM::EffectReverb, true, false},
    {"ChorusOnly", true, 0x2B, DM::EffectChorus, false, true},
    {"NotAllowed", false, 0x2B, 3, false, false},
    {"NotGiven", true, 0x0B, 0, true, true},
};

// A note rendered on the port's engine sounds exactly as on an engine with
// the effects the case expects, while the port lives and, with the effects
// the renderer allows, after it is gone.
class PortEffectsTest : public ::testing::TestWithParam<EffectsCase> {};

TEST_P(PortEffectsTest, OfflineEffectsFollowTheParamsWhenAllowed)
{
    const EffectsCase& c = GetParam();
    std::shared_ptr<SynthEngine> engine = TslTest::MakeEngine();
    std::shared_ptr<SynthEngine> reference = TslTest::MakeEngine();
    ASSERT_TRUE(engine && reference);
    const auto setEffects = [](SynthEngine& e, bool reverb, bool chorus) {
        fluid_synth_reverb_on(e.Synth(), -1, reverb ? 1 : 0);
        fluid_synth_chorus_on(e.Synth(), -1, chorus ? 1 : 0);
    };
    // The offline platform turns the effects off when it does not allow them.
    setEffects(*engine, c.allowed, c.allowed);
    setEffects(*reference, c.reverb, c.chorus);
    const auto note = [](SynthEngine& e) {
        e.QueueShortMessage(e.RenderedFrames(), 0x90, 60, 127);
        e.QueueShortMessage(e.RenderedFrames() + 4000, 0x80, 60, 0);
        return RenderFrames(e, 20000);
    };
    DM::PortParams params = DefaultParams();
    params.validParams = c.validParams;
    params.effectFlags = c.flags;
    {
        PortRig rig(params, c.allowed, engine);
        ASSERT_TRUE(rig.Ready());
        EXPECT_EQ(note(*engine), note(*reference)) << "while the port lives";
    }
    setEffects(*reference, c.allowed, c.allowed);
    EXPECT_EQ(note(*engine), note(*reference)) << "after the port";
}

INSTANTIATE_TEST_SUITE_P(Flags, PortEffectsTest, ::testing::ValuesIn(EffectsCases), TslTest::CaseName());

TEST(PortSystemTest, OneDefaultPortAndTheProcessDirectory)
{
    PortRig rig;
    ASSERT_TRUE(rig.Ready());
    EXPECT_TRUE(rig.System().Initialize());
    rig.System().Uninitialize();
    EXPECT_TRUE(rig.DirectMusic().SetDirectSound(nullptr));
    DM::PortId id{};
    ASSERT_TRUE(rig.DirectMusic().GetDefaultPort(id));
    DM::PortId again{};
    ASSERT_TRUE(rig.System().CreateDirectMusic()->GetDefaultPort(again));
    EXPECT_EQ(id, again);
    DM::PortId other = id;
    other[0] ^= 1;
    EXPECT_FALSE(rig.DirectMusic().CreatePort(other, DefaultParams()));
    EXPECT_TRUE(rig.Port().Activate(true));
    EXPECT_TRUE(rig.Port().Compact());

    char cwd[4096] = {};
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(rig.System().CurrentDirectory(), U16(cwd));
}

// In real time every port opens an engine and an audio output of its own;
// when either cannot be had there is no port.
TEST(PortSystemTest, RealTimePortNeedsASoundFontAndAnAudioOutput)
{
    TslTest::FakeClock clock;
    SynthEngineOptions engineOptions;
    engineOptions.soundFontPath = TslTest::TimGm6mb;
    AudioOutputOptions noDrivers;
    noDrivers.drivers.clear();
    const auto quiet = CreateSynthPortSystem(LiveEngineOutputs(engineOptions, noDrivers, clock));
    DM::PortId id{};
    const auto directMusic = quiet->CreateDirectMusic();
    ASSERT_TRUE(directMusic->GetDefaultPort(id));
    EXPECT_FALSE(directMusic->CreatePort(id, DefaultParams()));

    engineOptions.soundFontPath = DlsDir + "/nothing-here.sf2";
    const auto missing = CreateSynthPortSystem(LiveEngineOutputs(engineOptions, AudioOutputOptions{}, clock));
    EXPECT_FALSE(missing->CreateDirectMusic()->CreatePort(id, DefaultParams()));
    // The sample rate asked for must be one FluidSynth renders at.
    engineOptions.soundFontPath = TslTest::TimGm6mb;
    DM::PortParams params = DefaultParams();
    params.sampleRate = 1000;
    const auto slow = CreateSynthPortSystem(LiveEngineOutputs(engineOptions, noDrivers, clock));
    EXPECT_FALSE(slow->CreateDirectMusic()->CreatePort(id, params));
}

}  // namespace
}  // namespace Tessaloop::Core::Synth
