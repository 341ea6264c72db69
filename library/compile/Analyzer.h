#pragma once

#include "base/SongTime.h"
#include "base/TempoCursor.h"
#include "smf/SmfAnalysis.h"
#include "smf/SmfInterpreter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>

namespace Tessaloop::Core::Analyzer {

// What the analyzer's executors may do.
class IAnalyzerCore {
public:
    virtual void OnTempo(int32_t microsecondsPerQuarter) = 0;
    virtual void MarkNote(bool isNoteOn) = 0;
    virtual void SetProgram(int channel, int program) = 0;
    virtual void SetBank(int channel, bool isMsb, int value) = 0;
    virtual void SetRhythmPart(int channel, bool isRhythm) = 0;
    virtual void MarkVolume(int value) = 0;
    virtual void MarkLoop() = 0;
    virtual void MarkTimeSignature(int32_t numerator, int32_t denominatorPower, int32_t clocksPerClick,
                                   int32_t thirtySecondsPerQuarter) = 0;

protected:
    ~IAnalyzerCore() = default;
};

using SmfEventExecutor = Core::SmfEventExecutor<IAnalyzerCore>;

// One pass over a loaded document that fills its SmfAnalysis and
// InstrumentList.
class Analyzer final : public SmfInterpreter, private IAnalyzerCore {
public:
    Analyzer();
    ~Analyzer() override;

    // Ok, NothingToActOn when the document is not loaded, or MalformedSmf.
    [[nodiscard]] int32_t Analyze(SmfDocument& document);

    void Attach(SmfDocument& document) override;
    void Reset() override;
    void AdvanceTo(int32_t tick) override;
    void Dispatch(const SmfTrack& track) override;

private:
    void OnTempo(int32_t microsecondsPerQuarter) override;
    void MarkNote(bool isNoteOn) override;
    void SetProgram(int channel, int program) override;
    void SetBank(int channel, bool isMsb, int value) override;
    void SetRhythmPart(int channel, bool isRhythm) override;
    void MarkVolume(int value) override;
    void MarkLoop() override;
    void MarkTimeSignature(int32_t numerator, int32_t denominatorPower, int32_t clocksPerClick,
                           int32_t thirtySecondsPerQuarter) override;
    void TakeLoopTempo();

    // By kind; none for notes, which Dispatch marks itself.
    std::array<std::unique_ptr<SmfEventExecutor>, SmfEventKindCount> executors_;
    // Song time through the tempo map, exactly.
    TempoCursor clock_;
    // The loop tick's tempo is taken when the interpretation leaves that tick.
    bool loopTempoPending_ = false;
    int64_t eventCount_ = 0;
    SmfAnalysis* analysis_ = nullptr;
    std::array<uint32_t, 16> channelPatches_{};
    std::set<uint32_t> usedPatches_;
};

}  // namespace Tessaloop::Core::Analyzer
