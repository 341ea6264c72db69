#pragma once

#include "smf/ISmfController.h"
#include "smf/SmfDocument.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core {

namespace Analyzer {
class Analyzer;
}
namespace Compiler {
class Compiler;
}

// One slot's document. The file's bytes are not kept after the load; they are
// read again for every compile. A memory image is referenced, and must stay
// valid and unchanged while the slot exists.
class SmfController : public ISmfController {
public:
    SmfController() = default;
    SmfController(const SmfController&) = delete;
    SmfController& operator=(const SmfController&) = delete;
    ~SmfController() override = default;

    SmfDocument& GetDocument() override { return document_; }
    [[nodiscard]] int32_t Compile() override;
    void ReleaseCompiled() override;
    [[nodiscard]] int32_t LoadFile(const Platform::FileName& name) override;
    [[nodiscard]] int32_t LoadMemory(const uint8_t* data, int32_t size) override;
    void OnLoaded() override {}

    void SetAnalyzer(Analyzer::Analyzer* analyzer) { analyzer_ = analyzer; }
    void SetCompiler(Compiler::Compiler* compiler) { compiler_ = compiler; }

protected:
    // Reads the file again (file documents) and compiles. The bytes compiled
    // are checked against those analysed: when they differ (the file or the
    // host's memory changed), they are parsed and analysed again first, so
    // the track table and the record count always describe the bytes read.
    [[nodiscard]] int32_t ReadAndCompile();

    SmfDocument document_;
    Analyzer::Analyzer* analyzer_ = nullptr;
    Compiler::Compiler* compiler_ = nullptr;

private:
    // After a successful parse: the analysis, and what the bytes were.
    [[nodiscard]] int32_t AnalyseLoaded();
    [[nodiscard]] int32_t Reanalyse();
    void RememberBytes();
    bool BytesChanged() const;

    uint64_t bytesFingerprint_ = 0;
    int32_t bytesSize_ = 0;
};

class SmfController3NotBuffered final : public SmfController {};

// Copies a memory image during the load, and keeps a file's bytes from one
// compile to the next release.
class SmfController3Buffered final : public SmfController {
public:
    [[nodiscard]] int32_t Compile() override;
    [[nodiscard]] int32_t LoadMemory(const uint8_t* data, int32_t size) override;

private:
    std::vector<uint8_t> memoryCopy_;
};

}  // namespace Tessaloop::Core
