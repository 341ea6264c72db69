#include "DirectMusicPerformancePlayer.h"

#include "base/ResultCode.h"
#include "device/DirectMusicContext.h"
#include "smf/ISmfController.h"
#include "smf/SmfDocument.h"

namespace Tessaloop::Core::DirectMusicPerformance {

// Null only when no synthesizer services were given.
PerformanceContext* Player::Context() const
{
    DirectMusicContext* context = contexts_();
    return context != nullptr ? &context->Performance() : nullptr;
}

bool Player::OutputLost() const
{
    const PerformanceContext* context = Context();
    return context != nullptr && context->OutputLost();
}

Player::~Player()
{
    Close();
}

int32_t Player::Open(int32_t /*deviceId*/, void* window)
{
    PerformanceContext* context = Context();
    if (context == nullptr) {
        return ResultCode::DeviceOpenFailed;
    }
    const int32_t result = context->SetUp(window);
    opened_ = result == ResultCode::Ok;
    return result;
}

void Player::Close()
{
    if (!opened_) {
        return;
    }
    Stop(0);
    if (PerformanceContext* context = Context()) {
        context->TearDown();
    }
    opened_ = false;
}

int32_t Player::Play(ISmfController* smf, int32_t options, int32_t startTick, int32_t /*fadeInMs*/,
                     int32_t /*transpose*/)
{
    PerformanceContext* context = Context();
    if (!opened_ || context == nullptr) {
        return ResultCode::NothingToActOn;
    }
    if (context->OutputLost()) {
        // Nothing could be heard: the host learns it here, and setting the
        // device again opens the output anew (or reports that it cannot).
        context->StopSegment();
        return ResultCode::PlayStartFailed;
    }
    // The performance reads the file itself: the song is neither compiled
    // nor checked here.
    const SmfDocument& document = smf->GetDocument();
    SegmentSource source;
    const Platform::FileName name(document.path, document.pathBytes);
    source.fromMemory = document.fromMemory != 0;
    if (source.fromMemory) {
        source.data = document.image.data;
        source.size = document.image.size;
    } else {
        source.path = &name;
    }
    source.timeBase = document.timeBase;
    source.moments = document.analysis.Moments(document.timeBase);
    if (context->PlaySegment(options, source, startTick) != ResultCode::Ok) {
        return ResultCode::PlayStartFailed;
    }
    return ResultCode::Ok;
}

void Player::Stop(int32_t /*fadeOutMs*/)
{
    // The performance stops at once: there is no fade.
    if (!opened_) {
        return;
    }
    if (PerformanceContext* context = Context()) {
        context->StopSegment();
    }
}

void Player::Pause()
{
    if (PerformanceContext* context = Context()) {
        context->Pause();
    }
}

void Player::Resume()
{
    if (PerformanceContext* context = Context()) {
        context->ResumeSegment();
    }
}

PlayerStatus Player::HostStatus()
{
    PlayerStatus status;
    GetStatus(&status);
    PerformanceContext* context = Context();
    if (context == nullptr || status.state == StateStopped) {
        return status;
    }
    const PerformanceContext::Progress progress = context->PlayProgress();
    status.loopCount = progress.passes;
    if (progress.ended) {
        status.state = StateStopped;
    }
    return status;
}

void Player::GetStatus(PlayerStatus* status)
{
    // The performance keeps the song's tempo, position and passes to
    // itself; and it does not tell when a song played once has ended, so
    // such a song stays playing until it is stopped. A song whose sound
    // server went away has stopped.
    *status = PlayerStatus();
    const PerformanceContext* context = Context();
    if (context == nullptr || context->OutputLost()) {
        return;
    }
    if (context->Paused()) {
        status->state = StatePaused;
    } else if (context->Playing()) {
        status->state = StatePlaying;
    }
}

void Player::SetTempo(float factor)
{
    if (!opened_) {
        return;
    }
    if (PerformanceContext* context = Context()) {
        context->SetMasterTempo(factor);
    }
}

void Player::SetMasterVolume(int32_t volume)
{
    if (!opened_) {
        return;
    }
    if (PerformanceContext* context = Context()) {
        context->SetMasterVolume(volume);
    }
}

void Player::SetPitch(int32_t /*bend*/)
{
    // The performance has no pitch of its own to bend.
}

}  // namespace Tessaloop::Core::DirectMusicPerformance
