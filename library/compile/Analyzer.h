#pragma once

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

protected:
    ~IAnalyzerCore() = default;
};

using SmfEventExecutor = Core::SmfEventExecutor<IAnalyzerCore>;

// Song time through the tempo map. Time is kept exactly, as the sum of
// ticks x tempo, so that no rounding builds up over a long song; timeMs is
// that sum over timeBaseX1000.
struct AnalyzerClock {
    double timeBaseX1000 = 0.0;
    double msPerTick = 0.0;
    int32_t tick = 0;
    double timeMs = 0.0;
    int32_t tempo = 500000;
    int64_t tickTempoSum = 0;
};

// One pass over a loaded document that fills its SmfAnalysis and
// InstrumentList.
class Analyzer final : public SmfInterpreter, private IAnalyzerCore {
public:
    Analyzer();
    ~Analyzer() override;

    // Ok, NothingToActOn when the document is not loaded, or MalformedSmf.
    int32_t Analyze(SmfDocument& document);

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

    std::array<std::unique_ptr<SmfEventExecutor>, SmfEventKindCount> executors_;
    AnalyzerClock clock_;
    int64_t eventCount_ = 0;
    SmfAnalysis* analysis_ = nullptr;
    std::array<uint32_t, 16> channelPatches_{};
    std::set<uint32_t> usedPatches_;
};

}  // namespace Tessaloop::Core::Analyzer
