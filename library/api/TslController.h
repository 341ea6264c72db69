#pragma once

#include "compile/SmfController.h"
#include "player/IPlayer.h"

#include <cstdint>
#include <map>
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

// Automatic slot ids: 1, 2, 3 and so on. After the largest int32 the count
// starts again at 1, so an id is never negative and never 0 (slot 0 belongs
// to the single-slot loads).
class AutomaticSlotIds {
public:
    explicit AutomaticSlotIds(int32_t first = 1) : next_(first) {}
    int32_t Take();
    int32_t Peek() const { return next_; }

private:
    int32_t next_;
};

// The one object behind the exports: the current player, the slot list of
// loaded songs, and the analyzer and compiler they share.
class TslController {
public:
    TslController();
    virtual ~TslController();
    TslController(const TslController&) = delete;
    TslController& operator=(const TslController&) = delete;

    virtual std::unique_ptr<SmfController> CreateSmfController(bool buffered) = 0;
    virtual std::unique_ptr<IPlayer> CreatePlayer(int32_t deviceId) = 0;
    virtual void SetMasterVolume(int32_t volume);

    // Player.
    [[nodiscard]] int32_t SetDevice(int32_t deviceId, void* window);
    void Stop();
    void Pause();
    void TempoDepth(int32_t depth);
    void PitchDepth(int32_t bend);
    void GetStatus(void* record);
    void Free();
    [[nodiscard]] int32_t AddDls(const char* path);

    // Slot list.
    [[nodiscard]] int32_t LoadFile(const char* path, int32_t option);
    [[nodiscard]] int32_t ReadMemory(const void* image, int32_t size, int32_t option);
    [[nodiscard]] int32_t AddList(const char* path, int32_t option, int32_t slot);
    [[nodiscard]] int32_t ReadList(const void* image, int32_t size, int32_t option, int32_t slot);
    void DeleteList(int32_t slot);
    void FlushList();
    const char* ViewList();
    [[nodiscard]] int32_t Play(int32_t options, int32_t slot, int32_t startTick);
    [[nodiscard]] int32_t GetSmfDatas(void* record, int32_t slot);

    IPlayer* CurrentPlayer() const { return player_.get(); }
    int32_t LastPlayedSlot() const { return lastPlayedSlot_; }
    SmfController* Slot(int32_t slot) const;
    int32_t NextAutomaticSlotId() const { return nextSlotId_.Peek(); }

protected:
    // Stops, closes and destroys the current player, if any.
    void ReleasePlayer();
    // Everything the destructor does, callable by a derived destructor first.
    void TearDown();

private:
    [[nodiscard]] int32_t LoadFileInto(int32_t slot, const char* path, int32_t option);
    [[nodiscard]] int32_t LoadMemoryInto(int32_t slot, const void* image, int32_t size, int32_t option);
    std::unique_ptr<SmfController> NewDocument(int32_t option);
    [[nodiscard]] int32_t StoreIfLoaded(int32_t slot, std::unique_ptr<SmfController> document, int32_t result);

    std::map<int32_t, std::unique_ptr<SmfController>> smfList_;
    std::vector<int32_t> slotIds_;
    std::string listText_;
    std::unique_ptr<Analyzer::Analyzer> analyzer_;
    std::unique_ptr<Compiler::Compiler> compiler_;
    std::unique_ptr<IPlayer> player_;
    int32_t lastPlayedSlot_ = 0;
    AutomaticSlotIds nextSlotId_;
    bool tornDown_ = false;
};

}  // namespace Tessaloop::Core
