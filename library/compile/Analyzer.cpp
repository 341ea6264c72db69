/*
 * Walks a loaded document once and fills its analysis: the first and last notes, the loop, the
 * length, the time signatures, the highest volume, the record capacity and the patches. Analyze
 * attaches the document and starts the interpretation, which works through AdvanceTo and Dispatch;
 * Dispatch marks notes itself and hands other kinds to executors that call back through
 * IAnalyzerCore. The shared clock_ stamps an event with the tick and song time last reached.
 * Totals, patch list and loop kind are written only after a walk that succeeded.
 */
#include "Analyzer.h"

#include "ExclusiveMessages.h"
#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "smf/SmfDocument.h"

#include <cmath>
#include <limits>

namespace Tessaloop::Core::Analyzer {
namespace {

class NullEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack&, IAnalyzerCore&) override {}
};

class ProgramChangeEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack& track, IAnalyzerCore& core) override { core.SetProgram(track.Channel(), track.data1); }
};

class ControlChangeEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack& track, IAnalyzerCore& core) override
    {
        switch (track.data1) {
        case Midi::BankSelectMsb: core.SetBank(track.Channel(), true, track.data2); break;
        case Midi::BankSelectLsb: core.SetBank(track.Channel(), false, track.data2); break;
        case Midi::ChannelVolume: core.MarkVolume(track.data2); break;
        case Midi::LoopMarker: core.MarkLoop(); break;
        default: break;
        }
    }
};

class TempoEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack& track, IAnalyzerCore& core) override { core.OnTempo(track.data1); }
};

// Two values are packed into each data field, the first in the low byte. For 6/8, data1 is 0x0306:
// numerator 6, and denominator power 3 for 2^3 = 8.
class TimeSignatureEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack& track, IAnalyzerCore& core) override
    {
        core.MarkTimeSignature(track.data1 & 0xFF, track.data1 >> 8, track.data2 & 0xFF, track.data2 >> 8);
    }
};

class ExclusiveEventExecutor final : public SmfEventExecutor {
public:
    void Execute(const SmfTrack& track, IAnalyzerCore& core) override
    {
        if (track.exclusiveLength < 0) {
            return;
        }
        if (const auto change = MatchRhythmPart(track.exclusiveData, track.exclusiveLength)) {
            core.SetRhythmPart(change->channel, change->rhythm);
        }
    }
};

}  // namespace

Analyzer::Analyzer()
{
    // Notes are marked by Dispatch itself.
    executors_[static_cast<size_t>(SmfEventKind::ProgramChange)] = std::make_unique<ProgramChangeEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::ControlChange)] = std::make_unique<ControlChangeEventExecutor>();
    // Dispatch calls through the table without a null check, so a kind that reaches its default
    // case needs an executor even when there is nothing to analyse.
    executors_[static_cast<size_t>(SmfEventKind::PitchBend)] = std::make_unique<NullEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::CAf)] = std::make_unique<NullEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::PAf)] = std::make_unique<NullEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::Meta)] = std::make_unique<NullEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::Tempo)] = std::make_unique<TempoEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::Exclusive)] = std::make_unique<ExclusiveEventExecutor>();
    executors_[static_cast<size_t>(SmfEventKind::TimeSignature)] = std::make_unique<TimeSignatureEventExecutor>();
}

Analyzer::~Analyzer() = default;

void Analyzer::Attach(SmfDocument& document)
{
    // Reset writes through analysis_, so the pointer must be set before any Reset runs.
    analysis_ = &document.analysis;
    clock_.SetTimeBase(document.timeBase);
    SmfInterpreter::Attach(document);
}

void Analyzer::Reset()
{
    eventCount_ = 0;
    SmfInterpreter::Reset();
    clock_.Rewind();
    loopTempoPending_ = false;
    // -1 means not seen yet; 0 cannot serve, since it is a valid tick.
    analysis_->lastNoteTick = -1;
    analysis_->firstNoteTick = -1;
    analysis_->loopTick = -1;
    analysis_->lastNoteTime = 0.0;
    analysis_->firstNoteTime = 0.0;
    analysis_->loopTime = 0.0;
    analysis_->lastNoteSongTime = 0;
    analysis_->firstNoteSongTime = 0;
    analysis_->loopSongTime = 0;
    analysis_->loopTempo = DefaultTempo;
    analysis_->timeSignatures.clear();
    channelPatches_.fill(0);
    channelPatches_[Midi::RhythmChannel] = RhythmPatchBit;
    usedPatches_.clear();
    // The starting patches count as used from the outset, because a channel can play notes without
    // any program change.
    usedPatches_.insert(0);
    usedPatches_.insert(RhythmPatchBit);
    // The starting value is also the minimum: a song whose volumes peak at 80 still reports 100.
    analysis_->maxVolume = 100;
}

void Analyzer::AdvanceTo(int32_t tick)
{
    TakeLoopTempo();
    clock_.AdvanceTo(tick);
    // Counts one record for the DeltaTime the compiler may append at this step. It appends none
    // when the tick is unchanged, so the count is an upper bound.
    ++eventCount_;
}

void Analyzer::TakeLoopTempo()
{
    if (loopTempoPending_) {
        analysis_->loopTempo = clock_.Tempo();
        loopTempoPending_ = false;
    }
}

void Analyzer::Dispatch(const SmfTrack& track)
{
    // Notes, most of a song's events, are marked here: through an executor
    // they would cost two indirect calls each, more than their decoding.
    switch (track.kind) {
    case SmfEventKind::NoteOff: MarkNote(false); break;
    // A note-on with velocity 0 is a note-off in MIDI, so it must not set the first note.
    case SmfEventKind::NoteOn: MarkNote(track.data2 != 0); break;
    default: executors_[static_cast<size_t>(track.kind)]->Execute(track, *this); break;
    }
    ++eventCount_;
}

void Analyzer::OnTempo(int32_t microsecondsPerQuarter)
{
    clock_.SetTempo(microsecondsPerQuarter);
}

void Analyzer::MarkNote(bool isNoteOn)
{
    // Only a real note-on sets the first note, and only once. The last note moves with note-offs
    // too, so it ends up where the final note is released, not where it starts.
    if (isNoteOn && analysis_->firstNoteTick == -1) {
        analysis_->firstNoteTick = clock_.Tick();
        analysis_->firstNoteSongTime = clock_.Time();
        analysis_->firstNoteTime = clock_.Milliseconds(clock_.Time());
    }
    // Its milliseconds are worked out once, at the end: a division for every
    // note would cost more than decoding it.
    analysis_->lastNoteTick = clock_.Tick();
    analysis_->lastNoteSongTime = clock_.Time();
}

// A patch holds the program in bits 0-7, the bank LSB in bits 8-15 and the MSB in bits 16-23: MSB
// 1, LSB 2 and program 5 give 0x010205. The channel must be 0 to 15, as it indexes the array
// directly.
void Analyzer::SetProgram(int channel, int program)
{
    uint32_t& patch = channelPatches_[static_cast<size_t>(channel)];
    patch = (patch & ~0xFFu) | (static_cast<uint32_t>(program) & 0xFFu);
    usedPatches_.insert(patch);
}

// The new bank is not entered in usedPatches_ here, as a bank select alone picks no instrument;
// the channel's next SetProgram or SetRhythmPart enters it.
void Analyzer::SetBank(int channel, bool isMsb, int value)
{
    uint32_t& patch = channelPatches_[static_cast<size_t>(channel)];
    const uint32_t shift = isMsb ? 16 : 8;
    patch = (patch & ~(0xFFu << shift)) | ((static_cast<uint32_t>(value) & 0xFFu) << shift);
}

void Analyzer::SetRhythmPart(int channel, bool isRhythm)
{
    uint32_t& patch = channelPatches_[static_cast<size_t>(channel)];
    patch = isRhythm ? (patch | RhythmPatchBit) : (patch & ~RhythmPatchBit);
    usedPatches_.insert(patch);
}

void Analyzer::MarkVolume(int value)
{
    if (value > analysis_->maxVolume) {
        analysis_->maxVolume = value;
    }
}

void Analyzer::MarkLoop()
{
    // Only the first marker counts. Its tempo is left pending because a tempo event may still
    // follow at the same tick, and the loop must start with that one.
    if (analysis_->loopTick == -1) {
        analysis_->loopTick = clock_.Tick();
        analysis_->loopSongTime = clock_.Time();
        analysis_->loopTime = clock_.Milliseconds(clock_.Time());
        loopTempoPending_ = true;
    }
}

void Analyzer::MarkTimeSignature(int32_t numerator, int32_t denominatorPower, int32_t clocksPerClick,
                                 int32_t thirtySecondsPerQuarter)
{
    analysis_->timeSignatures.push_back(
        {clock_.Tick(), numerator, denominatorPower, clocksPerClick, thirtySecondsPerQuarter});
}

int32_t Analyzer::Analyze(SmfDocument& document)
{
    if (!document.loaded) {
        return ResultCode::NothingToActOn;
    }
    Attach(document);
    const int32_t result = InterpretWith(*this);
    // The last note's milliseconds, which MarkNote leaves for here; a failed
    // walk too leaves the summary as it stood at the last note.
    if (analysis_->lastNoteTick != -1) {
        analysis_->lastNoteTime = clock_.Milliseconds(analysis_->lastNoteSongTime);
    }
    if (result != ResultCode::Ok) {
        return result;
    }
    // One more record for the closing MusicEnd: 3 AdvanceTo calls and 4 dispatched events give a
    // capacity of 8.
    const int64_t capacity = eventCount_ + 1;
    analysis_->eventCapacity = capacity > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                              : static_cast<int32_t>(capacity);
    // No AdvanceTo follows a marker on the song's last tick, so its tempo is still pending here.
    TakeLoopTempo();
    analysis_->totalTick = clock_.Tick();
    analysis_->totalSongTime = clock_.Time();
    // Songs longer than about 24 days saturate at the largest int32.
    analysis_->totalTime = clock_.TruncatedMilliseconds(clock_.Time());
    // The set makes the list ascending and free of duplicates.
    document.instruments.patches.assign(usedPatches_.begin(), usedPatches_.end());

    const SmfAnalysis& a = *analysis_;
    // This test must come first: with neither notes nor a marker both ticks are -1, and the song
    // must not loop. With the last note at 960, a marker at 960 gives NoLoop, one at 480
    // LoopFromMarker, and none LoopFromFirstNote.
    if (a.loopTick >= a.lastNoteTick) {
        analysis_->loopKind = LoopKind::NoLoop;
    } else if (a.loopTick == -1) {
        analysis_->loopKind = LoopKind::LoopFromFirstNote;
    } else if (a.loopTick == 0) {
        analysis_->loopKind = LoopKind::LoopFromStart;
    } else {
        analysis_->loopKind = LoopKind::LoopFromMarker;
    }
    return ResultCode::Ok;
}

}  // namespace Tessaloop::Core::Analyzer
