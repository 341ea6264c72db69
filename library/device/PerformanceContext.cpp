#include "PerformanceContext.h"

#include "LoaderSearchDirectory.h"

#include "base/ResultCode.h"

#include <algorithm>
#include <limits>

namespace Tessaloop::Core {
namespace {

// The performance's channels: sixteen for each of eight channel groups.
constexpr uint32_t PerformanceChannels = 128;

// Music times are 32-bit and wrap around as the performance's own arithmetic
// does; done in unsigned numbers, so that wrapping is defined.
DM::MusicTime Wrap(uint32_t value)
{
    return static_cast<DM::MusicTime>(value);
}

DM::MusicTime Plus(DM::MusicTime a, DM::MusicTime b)
{
    return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

DM::MusicTime Minus(DM::MusicTime a, DM::MusicTime b)
{
    return Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

DM::MusicTime Times(DM::MusicTime a, uint32_t b)
{
    return Wrap(static_cast<uint32_t>(a) * b);
}

// The remainder of a division truncated toward zero. A divisor of -1 leaves
// nothing over; asked of the processor with the smallest dividend, it traps.
DM::MusicTime Remainder(DM::MusicTime dividend, DM::MusicTime divisor)
{
    return divisor == -1 ? 0 : dividend % divisor;
}

}  // namespace

DM::MusicTime TickToMusicTime(int32_t tick, int32_t timeBase)
{
    if (timeBase == 0) {
        return 0;
    }
    return static_cast<DM::MusicTime>(static_cast<int64_t>(tick) * DM::MusicTimePerQuarter / timeBase);
}

void SetPlayPoints(DM::Segment& segment, const LoopPoints& points, int32_t timeBase)
{
    static_cast<void>(segment.SetStartPoint(TickToMusicTime(points.start, timeBase)));
    // Music time counts 768 a quarter note: a pass of a few ticks at a
    // finer time base can come to no music time at all, and a loop from a
    // point to itself would not be one (with a time base of 0 every point is
    // 0; the library's reader refuses such a header, so only a source made
    // by hand has one). Such a song plays once.
    const DM::MusicTime loopStart = TickToMusicTime(points.loopStart, timeBase);
    const DM::MusicTime loopEnd = TickToMusicTime(points.end, timeBase);
    if (points.loops && timeBase != 0 && loopEnd > loopStart) {
        static_cast<void>(segment.SetRepeats(DM::RepeatInfinite));
        static_cast<void>(segment.SetLoopPoints(loopStart, loopEnd));
    }
}

int32_t PerformanceContext::SetUp(void* window)
{
    TearDown();

    comOwned_ = system_.Initialize();
    comInitialized_ = true;

    // Unlike the port, a performance that is not whole is of no use: each
    // failure releases what was made at once.
    performance_ = system_.CreatePerformance();
    if (!performance_) {
        TearDown();
        return ResultCode::DeviceOpenFailed;
    }
    loader_ = system_.CreateLoader();
    if (!loader_ || !performance_->InitAudio(window, DM::AudioPathSharedStereoPlusReverb, PerformanceChannels,
                                             DM::AudioFeaturesAll)) {
        TearDown();
        return ResultCode::DeviceOpenFailed;
    }
    // Without a search directory a relative path is not found, which the
    // song's Play reports; the performance itself works.
    static_cast<void>(loader_->SetSearchDirectory(LoaderSearchDirectory(system_)));
    return ResultCode::Ok;
}

void PerformanceContext::TearDown()
{
    if (!comInitialized_) {
        return;
    }
    StopSegment();
    ReleaseSegment();
    loader_.reset();
    if (performance_) {
        static_cast<void>(performance_->CloseDown());
        performance_.reset();
    }
    // COM counts its initialisations: only the one that succeeded is undone.
    if (comOwned_) {
        system_.Uninitialize();
    }
    comInitialized_ = false;
    comOwned_ = false;
}

int32_t PerformanceContext::PlaySegment(int32_t options, const SegmentSource& source, int32_t startTick)
{
    if (!comInitialized_) {
        return ResultCode::NothingToActOn;
    }
    StopSegment();

    if (source.fromMemory) {
        segment_ = loader_->LoadSegmentFromMemory(source.data, source.size);
    } else if (source.path != nullptr) {
        segment_ = loader_->LoadSegmentFromFile(*source.path);
    }
    if (!segment_) {
        ReleaseSegment();
        return ResultCode::NotSmf;
    }
    if (!segment_->SetStandardMidiFile() || !segment_->Download(*performance_)) {
        ReleaseSegment();
        return ResultCode::Failed;
    }

    SetPlayPoints(*segment_, LoopPoints::Of(source.moments, options, startTick), source.timeBase);

    if (!performance_->PlaySegmentEx(*segment_, segmentState_)) {
        ReleaseSegment();
        return ResultCode::Failed;
    }
    playing_ = true;
    return ResultCode::Ok;
}

void PerformanceContext::StopSegment()
{
    paused_ = false;
    if (!playing_) {
        return;
    }
    if (performance_) {
        static_cast<void>(performance_->Stop());
    }
    segmentState_.reset();
    if (segment_) {
        if (performance_) {
            static_cast<void>(segment_->Unload(*performance_));
        }
        segment_.reset();
    }
    playing_ = false;
}

void PerformanceContext::ReleaseSegment()
{
    segmentState_.reset();
    if (segment_) {
        if (performance_) {
            static_cast<void>(segment_->Unload(*performance_));
        }
        segment_.reset();
    }
}

void PerformanceContext::Pause()
{
    if (!playing_ || paused_) {
        return;
    }
    bool ended = false;
    const DM::MusicTime position = Position(ended);
    // A song that has played to its end has nothing left to pause: resuming
    // it would start it over.
    if (ended) {
        return;
    }
    pausedPosition_ = position;
    if (performance_) {
        static_cast<void>(performance_->Stop());
    }
    paused_ = true;
}

void PerformanceContext::ResumeSegment()
{
    if (!paused_) {
        return;
    }
    // The loop points and repeats stay on the segment: a looping song goes
    // on looping from where it was paused.
    if (segment_ && performance_) {
        static_cast<void>(segment_->SetStartPoint(pausedPosition_));
        segmentState_.reset();
        static_cast<void>(performance_->PlaySegmentEx(*segment_, segmentState_));
    }
    paused_ = false;
}

DM::MusicTime PerformanceContext::GetPosition()
{
    bool ended = false;
    return Position(ended);
}

PerformanceContext::Reading PerformanceContext::Read()
{
    // A call that fails leaves its value 0.
    Reading r;
    if (segmentState_) {
        static_cast<void>(segmentState_->GetStartTime(r.startTime));
        static_cast<void>(segmentState_->GetStartPoint(r.startPoint));
    }
    if (performance_) {
        static_cast<void>(performance_->GetTime(r.now));
    }
    if (segment_) {
        static_cast<void>(segment_->GetLoopPoints(r.loopStart, r.loopEnd));
        static_cast<void>(segment_->GetLength(r.length));
        static_cast<void>(segment_->GetRepeats(r.repeats));
    }
    r.position = Plus(Minus(r.now, r.startTime), r.startPoint);
    // A loop end of 0 is the segment's end.
    r.end = r.loopEnd != 0 ? r.loopEnd : r.length;
    r.looping = r.repeats != 0 && r.loopStart < r.end && r.startPoint < r.end;
    return r;
}

DM::MusicTime PerformanceContext::Position(bool& ended)
{
    ended = false;
    if (!playing_) {
        return 0;
    }
    const Reading r = Read();
    const DM::MusicTime position = r.position;
    if (!r.looping) {
        ended = r.length > 0 && position >= r.length;
        return position;
    }
    const DM::MusicTime loopLength = Minus(r.end, r.loopStart);
    if (r.repeats != DM::RepeatInfinite) {
        // Past its last repeat the segment plays on to its end once.
        const DM::MusicTime span = Times(loopLength, r.repeats);
        if (position > Plus(r.loopStart, span)) {
            const DM::MusicTime unfolded = Minus(position, span);
            ended = r.length > 0 && unfolded >= r.length;
            return unfolded;
        }
    }
    if (position > r.loopStart) {
        return Plus(r.loopStart, Remainder(Minus(position, r.loopStart), loopLength));
    }
    return position;
}

PerformanceContext::Progress PerformanceContext::PlayProgress()
{
    Progress progress;
    if (!playing_) {
        return progress;
    }
    static_cast<void>(Position(progress.ended));
    const Reading r = Read();
    // Each return to the loop start is a pass through the loop's end; the
    // unfolded position reaches the loop end, then one loop further for each
    // later pass, up to the repeats.
    const int64_t loopLength = static_cast<int64_t>(r.end) - r.loopStart;
    if (!r.looping || loopLength <= 0 || r.position < r.end) {
        return progress;
    }
    int64_t passes = 1 + (static_cast<int64_t>(r.position) - r.end) / loopLength;
    if (r.repeats != DM::RepeatInfinite) {
        passes = std::min<int64_t>(passes, r.repeats);
    }
    progress.passes = static_cast<int32_t>(std::min<int64_t>(passes, std::numeric_limits<int32_t>::max()));
    return progress;
}

void PerformanceContext::SetMasterTempo(float factor)
{
    if (performance_) {
        static_cast<void>(performance_->SetMasterTempo(factor));
    }
}

void PerformanceContext::SetMasterVolume(int32_t hundredthsOfDecibel)
{
    if (performance_) {
        static_cast<void>(performance_->SetMasterVolume(hundredthsOfDecibel));
    }
}

}  // namespace Tessaloop::Core
