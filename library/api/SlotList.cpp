// The slot list of TslController: loading, replacing, deleting, listing and
// playing numbered slots.
#include "TslController.h"

#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "platform/FileReader.h"
#include "tessaloop3.h"

#include <cstdio>

namespace Tessaloop::Core {

// The list keeps ownership: the pointer is good only until the slot is deleted, flushed or loaded
// again.
SmfController* TslController::Slot(int32_t slot) const
{
    const auto found = smfList_.find(slot);
    return found == smfList_.end() ? nullptr : found->second.get();
}

// The document gets plain pointers to the analyzer and compiler this controller owns, so documents
// in the list have to be destroyed before those two are.
std::unique_ptr<SmfController> TslController::NewDocument(int32_t option)
{
    std::unique_ptr<SmfController> document = CreateSmfController((option & TSL_LOAD_BUFFERED) != 0);
    document->SetAnalyzer(analyzer_.get());
    document->SetCompiler(compiler_.get());
    return document;
}

// On failure the document is destroyed on return. The callers have emptied the slot by then, so it
// stays empty.
int32_t TslController::StoreIfLoaded(int32_t slot, std::unique_ptr<SmfController> document, int32_t result)
{
    if (result == ResultCode::Ok) {
        smfList_[slot] = std::move(document);
    }
    return result;
}

int32_t TslController::LoadFileInto(int32_t slot, const char* path, int32_t option)
{
    // A null path, or one the system cannot turn into a name it opens,
    // fails as an unopenable file does.
    const std::optional<Platform::FileName> name = Platform::FileNameFromHost(path);
    // Done before the new song is tried, so a failed load, even one with a null path, still
    // removes the old song.
    DeleteList(slot);
    if (!name) {
        return ResultCode::FileOpenFailed;
    }
    std::unique_ptr<SmfController> document = NewDocument(option);
    const int32_t result = document->LoadFile(*name);
    return StoreIfLoaded(slot, std::move(document), result);
}

int32_t TslController::LoadMemoryInto(int32_t slot, const void* image, int32_t size, int32_t option)
{
    DeleteList(slot);
    std::unique_ptr<SmfController> document = NewDocument(option);
    const int32_t result = document->LoadMemory(static_cast<const uint8_t*>(image), size);
    return StoreIfLoaded(slot, std::move(document), result);
}

int32_t TslController::LoadFile(const char* path, int32_t option)
{
    return LoadFileInto(0, path, option);
}

int32_t TslController::ReadMemory(const void* image, int32_t size, int32_t option)
{
    return LoadMemoryInto(0, image, size, option);
}

int32_t TslController::AddList(const char* path, int32_t option, int32_t slot)
{
    // Slot 0 asks for an automatic id. It is taken before the load, so a failed load uses one up
    // too.
    return LoadFileInto(slot == 0 ? nextSlotId_.Take() : slot, path, option);
}

int32_t TslController::ReadList(const void* image, int32_t size, int32_t option, int32_t slot)
{
    return LoadMemoryInto(slot == 0 ? nextSlotId_.Take() : slot, image, size, option);
}

void TslController::DeleteList(int32_t slot)
{
    const auto found = smfList_.find(slot);
    if (found == smfList_.end()) {
        return;
    }
    // The player was given a bare pointer to this document, so it must stop before the document is
    // destroyed. Only the slot number is compared, so a song that has already ended gets a Stop as
    // well.
    if (slot == lastPlayedSlot_ && player_) {
        player_->Stop(0);
    }
    smfList_.erase(found);
}

void TslController::FlushList()
{
    if (player_ && smfList_.count(lastPlayedSlot_) != 0) {
        player_->Stop(0);
    }
    // std::map destroys in ascending key order.
    while (!smfList_.empty()) {
        smfList_.erase(smfList_.begin());
    }
}

// Gives the ids in ascending order, as in "1,2,10", or an empty text for an empty list. The text
// belongs to this object and holds until the next call rewrites it.
const char* TslController::ViewList()
{
    slotIds_.clear();
    for (const auto& entry : smfList_) {
        slotIds_.push_back(entry.first);
    }
    listText_.clear();
    // The longest piece, a comma and -2147483648, takes 12 characters and a terminator, so 16 are
    // enough.
    char buffer[16];
    for (size_t i = 0; i < slotIds_.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%d" : ",%d", slotIds_[i]);
        listText_ += buffer;
    }
    return listText_.c_str();
}

int32_t TslController::Play(int32_t options, int32_t slot, int32_t startTick)
{
    if (!player_) {
        return ResultCode::NothingToActOn;
    }
    // Comes before the lookup, so asking for an empty slot still stops the current song.
    player_->Stop(0);
    SmfController* document = Slot(slot);
    if (document == nullptr) {
        return ResultCode::NoSuchSlot;
    }
    const int32_t result = player_->Play(document, options, startTick, 0, 0);
    // DeleteList and FlushList go by this number when deciding whether to stop the player, so it
    // follows only songs that did start.
    if (result == ResultCode::Ok) {
        lastPlayedSlot_ = slot;
    }
    return result;
}

}  // namespace Tessaloop::Core
