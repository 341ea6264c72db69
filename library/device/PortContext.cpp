#include "PortContext.h"

#include "LoaderSearchDirectory.h"
#include "base/MidiNumbers.h"
#include "base/ResultCode.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace Tessaloop::Core {
namespace {

// The sizes of the Windows structures the parameters travel in
// (DMUS_PORTPARAMS8, DMUS_BUFFERDESC), which DirectMusic checks.
constexpr uint32_t PortParamsSize = 36;
constexpr uint32_t BufferDescSize = 28;

constexpr uint32_t PortVoices = 128;
constexpr uint32_t PortChannelGroups = 1;
constexpr uint32_t PortSampleRate = 44100;
// Room for one system-exclusive message of up to 108 bytes with its event
// header: every message is played by itself.
constexpr uint32_t BufferBytes = 128;

// A patch with both bank bytes cleared: the same program (or drum kit) in
// bank 0, which the default collection has for every General MIDI program.
constexpr uint32_t WithoutBank = 0xFF0000FF;
// A patch with the bank select LSB cleared.
constexpr uint32_t WithoutLsb = 0xFFFF00FF;

// Every instrument is downloaded for the whole keyboard.
constexpr uint32_t LowestNote = 0;
constexpr uint32_t HighestNote = Midi::DataMax;

}  // namespace

DM::PortParams PortContext::DefaultPortParams()
{
    DM::PortParams params;
    params.size = PortParamsSize;
    params.validParams =
        DM::PortParamsVoices | DM::PortParamsChannelGroups | DM::PortParamsSampleRate | DM::PortParamsEffects;
    params.voices = PortVoices;
    params.channelGroups = PortChannelGroups;
    params.audioChannels = 0;
    params.sampleRate = PortSampleRate;
    params.effectFlags = DM::EffectReverb | DM::EffectChorus;
    params.share = false;
    params.features = 0;
    return params;
}

DM::BufferDesc PortContext::DefaultBufferDesc()
{
    DM::BufferDesc desc;
    desc.size = BufferDescSize;
    desc.flags = 0;
    desc.bufferBytes = BufferBytes;
    return desc;
}

int32_t PortContext::SetUp(void* window)
{
    TearDown();

    comOwned_ = system_.Initialize();
    comInitialized_ = true;

    // Each required step that fails ends the set-up; what was made stays
    // until the next SetUp or TearDown releases it.
    directMusic_ = system_.CreateDirectMusic();
    if (!directMusic_ || !directMusic_->SetDirectSound(window)) {
        return ResultCode::DeviceOpenFailed;
    }
    DM::PortId portId{};
    if (!directMusic_->GetDefaultPort(portId)) {
        return ResultCode::DeviceOpenFailed;
    }
    port_ = directMusic_->CreatePort(portId, DefaultPortParams());
    if (!port_) {
        return ResultCode::DeviceOpenFailed;
    }
    // An inactive port shows itself when the first buffer is refused.
    static_cast<void>(port_->Activate(true));
    buffer_ = directMusic_->CreateMusicBuffer(DefaultBufferDesc());
    if (!buffer_) {
        return ResultCode::DeviceOpenFailed;
    }
    latencyClock_ = port_->GetLatencyClock();
    if (!latencyClock_) {
        return ResultCode::DeviceOpenFailed;
    }
    loader_ = system_.CreateLoader();
    if (!loader_) {
        return ResultCode::DeviceOpenFailed;
    }
    // Without a search directory relative DLS paths are not found, which
    // AddCollection reports; the port itself works.
    static_cast<void>(loader_->SetSearchDirectory(LoaderSearchDirectory(system_)));
    defaultCollection_ = loader_->GetDefaultCollection();
    if (!defaultCollection_) {
        return ResultCode::DeviceOpenFailed;
    }
    return ResultCode::Ok;
}

void PortContext::TearDown()
{
    UnloadInstruments();
    for (auto& entry : collections_) {
        entry->collection.reset();
        entry.reset();
    }
    collections_.clear();
    latencyClock_.reset();
    buffer_.reset();
    defaultCollection_.reset();
    if (port_) {
        static_cast<void>(port_->Activate(false));
        port_.reset();
    }
    loader_.reset();
    directMusic_.reset();
    if (comInitialized_) {
        // COM counts its initialisations: only the one that succeeded is
        // undone. On a thread of another apartment ours did not count.
        if (comOwned_) {
            system_.Uninitialize();
        }
        comInitialized_ = false;
        comOwned_ = false;
    }
}

int32_t PortContext::PlayLongMessage(DM::ReferenceTime time, const uint8_t* bytes, int32_t length)
{
    // A set-up that failed before the buffer or the port leaves nothing to
    // play through: that counts as not set up.
    if (!comInitialized_ || !buffer_ || !port_) {
        return ResultCode::NothingToActOn;
    }
    if (bytes == nullptr || length <= 0 || !buffer_->PackUnstructured(time, 0, static_cast<uint32_t>(length), bytes)) {
        return ResultCode::Failed;
    }
    const bool played = port_->PlayBuffer(*buffer_);
    static_cast<void>(buffer_->Flush());
    return played ? ResultCode::Ok : ResultCode::Failed;
}

void PortContext::PlayShortMessage(DM::ReferenceTime time, uint32_t message)
{
    if (!comInitialized_ || !buffer_ || !port_) {
        return;
    }
    if (!buffer_->PackStructured(time, 0, message)) {
        return;
    }
    // The buffer is emptied even when the port refused it, so that the next
    // message finds it empty.
    static_cast<void>(port_->PlayBuffer(*buffer_));
    static_cast<void>(buffer_->Flush());
}

int32_t PortContext::AddCollection(const Platform::FileName& path)
{
    // The loader exists only while the port is set up (at least as far as
    // the loader's creation).
    if (!loader_) {
        return ResultCode::DlsNotLoaded;
    }
    auto entry = std::make_unique<CollectionEntry>();
    entry->loader = loader_.get();
    entry->collection = loader_->LoadCollectionFromFile(path);
    if (!entry->collection) {
        return ResultCode::DlsNotLoaded;
    }
    collections_.push_back(std::move(entry));
    return ResultCode::Ok;
}

int32_t PortContext::FindInstrument(uint32_t patch, std::unique_ptr<DM::Instrument>& instrument)
{
    instrument.reset();
    // The default collection first: added collections only supply what it
    // lacks, and among them the one added first wins.
    if (defaultCollection_) {
        instrument = defaultCollection_->GetInstrument(patch);
        if (instrument) {
            return ResultCode::Ok;
        }
    }
    for (const auto& entry : collections_) {
        if (!entry->collection) {
            continue;
        }
        instrument = entry->collection->GetInstrument(patch);
        if (instrument) {
            return ResultCode::Ok;
        }
    }
    return InstrumentNotFound;
}

void PortContext::DownloadInstruments(const uint32_t* patches, int32_t count)
{
    UnloadInstruments();
    if (!port_) {
        return;
    }
    const int32_t slots = patches != nullptr ? std::max(count, 0) : 0;
    downloadedInstruments_.resize(static_cast<std::size_t>(slots));
    downloadedCount_ = slots;
    for (int32_t i = 0; i < slots; ++i) {
        const uint32_t patch = patches[i];
        std::unique_ptr<DM::Instrument> instrument;
        if (FindInstrument(patch, instrument) != ResultCode::Ok) {
            // A patch no collection has plays the default collection's
            // nearest, relabelled to answer to the song's bank: the same
            // bank select MSB without the LSB (which GS songs send to choose
            // a tone map), else bank 0.
            if (defaultCollection_) {
                if ((patch & WithoutLsb) != patch) {
                    instrument = defaultCollection_->GetInstrument(patch & WithoutLsb);
                }
                if (!instrument) {
                    instrument = defaultCollection_->GetInstrument(patch & WithoutBank);
                }
            }
            if (!instrument) {
                continue;
            }
            static_cast<void>(instrument->SetPatch(patch));
        }
        downloadedInstruments_[static_cast<std::size_t>(i)] =
            port_->DownloadInstrument(*instrument, LowestNote, HighestNote);
    }
    static_cast<void>(port_->Compact());
}

void PortContext::UnloadInstruments()
{
    for (auto& slot : downloadedInstruments_) {
        if (slot && port_) {
            static_cast<void>(port_->UnloadInstrument(*slot));
        }
        slot.reset();
    }
    downloadedInstruments_.clear();
    downloadedCount_ = 0;
}

DM::DownloadedInstrument* PortContext::Downloaded(int32_t index) const
{
    if (index < 0 || index >= downloadedCount_) {
        return nullptr;
    }
    return downloadedInstruments_[static_cast<std::size_t>(index)].get();
}

}  // namespace Tessaloop::Core
