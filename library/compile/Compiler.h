#pragma once

#include "smf/CompiledStream.h"
#include "smf/SmfInterpreter.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Tessaloop::Core::Compiler {

// What the compiler's executors may do.
class ICompilerCore {
public:
    virtual CompiledStream& GetStream() = 0;
    virtual void AddChannelEvent(CompiledOpcode opcode, const SmfTrack& track) = 0;
    virtual int32_t AddExclusive(const SmfTrack& track) = 0;
    virtual int32_t AddRhythmPartExclusive(const SmfTrack& track, int channel, bool rhythm) = 0;

protected:
    ~ICompilerCore() = default;
};

using SmfEventExecutor = Core::SmfEventExecutor<ICompilerCore>;

// Turns a loaded document into its compiled event stream: a DeltaTime record
// at every step to a later tick, one record per event a player acts on, and
// MusicEnd last. The record array is sized from the document's analysis.
class Compiler final : public SmfInterpreter, private ICompilerCore {
public:
    Compiler();
    ~Compiler() override;

    // Ok, NothingToActOn when the document is not loaded, or MalformedSmf.
    // Bytes that no longer match the analysis can never write beyond the
    // stream's capacity: the excess is dropped and the result is MalformedSmf.
    [[nodiscard]] int32_t Compile(SmfDocument& document);

    void Attach(SmfDocument& document) override;
    void AdvanceTo(int32_t tick) override;
    void Dispatch(const SmfTrack& track) override;

private:
    CompiledStream& GetStream() override;
    void AddChannelEvent(CompiledOpcode opcode, const SmfTrack& track) override;
    int32_t AddExclusive(const SmfTrack& track) override;
    int32_t AddRhythmPartExclusive(const SmfTrack& track, int channel, bool rhythm) override;

    CompiledStream* stream_ = nullptr;
    // By kind; none for notes, which Dispatch compiles itself.
    std::array<std::unique_ptr<SmfEventExecutor>, SmfEventKindCount> executors_;
    int32_t lastTick_ = 0;
};

}  // namespace Tessaloop::Core::Compiler
