/*
 * Runs the current player for the host and answers its questions about playback and loaded songs.
 * SetDevice replaces the player, which derived classes create; the playback calls then act on it
 * and do nothing while there is none. Host values are scaled or limited here before they reach the
 * player, and answers go out through WriteSizedRecord, which respects the record's own size.
 * Teardown follows a fixed order because the player uses the documents, and the documents use the
 * analyzer and compiler.
 */
#include "TslController.h"

#include "RecordWriter.h"
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "device/DirectMusicContext.h"
#include "platform/FileReader.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace Tessaloop::Core {

int32_t AutomaticSlotIds::Take()
{
    const int32_t id = next_;
    // The largest value is tested for before adding, since overflow of a signed integer is
    // undefined.
    next_ = next_ == std::numeric_limits<int32_t>::max() ? 1 : next_ + 1;
    return id;
}

TslController::TslController()
    : analyzer_(std::make_unique<Analyzer::Analyzer>()), compiler_(std::make_unique<Compiler::Compiler>())
{
}

TslController::~TslController()
{
    TearDown();
}

void TslController::TearDown()
{
    // A derived destructor may have done this already; the base destructor's call then ends here.
    if (tornDown_) {
        return;
    }
    tornDown_ = true;
    // The player goes first, as it may still be playing a listed document; the analyzer and
    // compiler go after the documents that point to them.
    ReleasePlayer();
    FlushList();
    slotIds_.clear();
    analyzer_.reset();
    compiler_.reset();
}

void TslController::SetMasterVolume(int32_t volume)
{
    if (player_) {
        player_->SetMasterVolume(volume);
    }
}

void TslController::ReleasePlayer()
{
    if (player_) {
        player_->Stop(0);
        player_->Close();
        player_.reset();
    }
}

int32_t TslController::SetDevice(int32_t deviceId, void* window)
{
    // The old player is closed before the new one opens, so after a failure here there is no
    // current player at all.
    ReleasePlayer();
    std::unique_ptr<IPlayer> player = CreatePlayer(deviceId);
    if (!player) {
        return ResultCode::DeviceOpenFailed;
    }
    const int32_t result = player->Open(deviceId, window);
    if (result != ResultCode::Ok) {
        return result;
    }
    // Stored only once open, so the other methods never meet a player that failed to open.
    player_ = std::move(player);
    return ResultCode::Ok;
}

void TslController::Stop()
{
    if (player_) {
        player_->Stop(0);
    }
}

void TslController::Pause()
{
    if (!player_) {
        return;
    }
    PlayerStatus status;
    player_->GetStatus(&status);
    // One call serves as a toggle; in a state other than these two it does nothing.
    if (status.state == StatePlaying) {
        player_->Pause();
    } else if (status.state == StatePaused) {
        player_->Resume();
    }
}

void TslController::TempoDepth(int32_t depth)
{
    // The two sides have different slopes: -100 gives 0.5, 0 gives 1.0 and 50 gives 2.0. The
    // limits below are reached at about -180 (0.1) and at 350 (8.0).
    const double raw = depth < 0 ? depth / 200.0 + 1.0 : depth / 50.0 + 1.0;
    float factor = static_cast<float>(raw);
    if (!player_) {
        return;
    }
    if (factor < 0.1) {
        factor = 0.1F;
    } else if (factor > 8.0F) {
        factor = 8.0F;
    }
    player_->SetTempo(factor);
}

void TslController::PitchDepth(int32_t bend)
{
    if (player_) {
        player_->SetPitch(std::clamp(bend, -8192, 8191));
    }
}

void TslController::GetStatus(void* record)
{
    // Without a player, the record gets the values a new PlayerStatus starts with. A host record
    // of size 12 receives just the state and the tempo.
    PlayerStatus status;
    if (player_) {
        player_->GetStatus(&status);
    }
    const int32_t values[] = {status.state, status.tempo, status.tick, status.time, status.loopCount};
    WriteSizedRecord(record, values);
}

void TslController::Free()
{
    ReleasePlayer();
}

int32_t TslController::AddDls(const char* path)
{
    if (path == nullptr) {
        return ResultCode::DlsNotLoaded;
    }
    // Opened by the bytes the host gave, where files open by bytes.
    const std::optional<Platform::FileName> name = Platform::FileNameFromHost(path);
    // The collection goes to the context's port and player_ is not consulted, so what this needs
    // is a context, not a chosen device.
    DirectMusicContext* context = DirectMusicContext::Instance();
    if (!name || context == nullptr) {
        return ResultCode::DlsNotLoaded;
    }
    return context->Port().AddCollection(*name);
}

int32_t TslController::GetSmfDatas(void* record, int32_t slot)
{
    SmfController* document = Slot(slot);
    if (document == nullptr) {
        return ResultCode::NoSuchSlot;
    }
    const SmfDocument& smf = document->GetDocument();
    if (!smf.loaded) {
        return ResultCode::NothingToActOn;
    }
    const SmfAnalysis& a = smf.analysis;
    // A loopTick of -1 reaches the host as 0; other values pass unchanged.
    const int32_t values[] = {smf.timeBase,    a.totalTick,    a.totalTime,
                              a.firstNoteTick, a.lastNoteTick, a.loopTick == -1 ? 0 : a.loopTick};
    WriteSizedRecord(record, values);
    return ResultCode::Ok;
}

}  // namespace Tessaloop::Core
