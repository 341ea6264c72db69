// The library's twenty exported functions: each obtains the controller (but
// TSLConfigDlg and TSLSendReset, which do nothing) and hands over to it.
#include "tessaloop3.h"

#include "ControllerInstance.h"
#include "PublicConstants.h"
#include "TslController.h"

using Tessaloop::Core::ObtainController;

extern "C" {

// Whichever forwarding export is called first creates the controller; later calls reach the same
// one until DestroyController empties the pointer.
int32_t TSLAPI TSLSetDevice(int32_t deviceId, void* window)
{
    return ObtainController().SetDevice(deviceId, window);
}

void TSLAPI TSLFree(void)
{
    ObtainController().Free();
}

// Kept with an empty body so that a host that imports the name still links and can call it.
void TSLAPI TSLConfigDlg(void* /*window*/) {}

void TSLAPI TSLSendReset(int32_t /*ignored*/) {}

int32_t TSLAPI TSLAddDLS(const char* path)
{
    return ObtainController().AddDls(path);
}

int32_t TSLAPI TSLLoadFile(const char* path, int32_t option)
{
    return ObtainController().LoadFile(path, option);
}

int32_t TSLAPI TSLReadMemory(const void* image, int32_t size, int32_t option)
{
    return ObtainController().ReadMemory(image, size, option);
}

int32_t TSLAPI TSLAddList(const char* path, int32_t option, int32_t slot)
{
    return ObtainController().AddList(path, option, slot);
}

int32_t TSLAPI TSLReadList(const void* image, int32_t size, int32_t option, int32_t slot)
{
    return ObtainController().ReadList(image, size, option, slot);
}

void TSLAPI TSLDeleteList(int32_t slot)
{
    ObtainController().DeleteList(slot);
}

void TSLAPI TSLFlushList(void)
{
    ObtainController().FlushList();
}

const char* TSLAPI TSLViewList(void)
{
    // The controller's pointer is handed out as it is, without a copy, so how long the text stays
    // valid is up to the controller.
    return ObtainController().ViewList();
}

int32_t TSLAPI TSLGetSMFDatas(SmfInfoRecord* record, int32_t slot)
{
    return ObtainController().GetSmfDatas(record, slot);
}

// The slot is the second argument here but the last in TSLAddList: a song added with slot 1 plays
// with TSLPlay(options, 1, 0) from tick 0.
int32_t TSLAPI TSLPlay(int32_t options, int32_t slot, int32_t startTick)
{
    return ObtainController().Play(options, slot, startTick);
}

void TSLAPI TSLStop(void)
{
    // With no controller yet, even this call creates one first.
    ObtainController().Stop();
}

void TSLAPI TSLPause(void)
{
    ObtainController().Pause();
}

void TSLAPI TSLTempoDepth(int32_t depth)
{
    ObtainController().TempoDepth(depth);
}

void TSLAPI TSLPitchDepth(int32_t bend)
{
    ObtainController().PitchDepth(bend);
}

void TSLAPI TSLMasterVolume(int32_t volume)
{
    ObtainController().SetMasterVolume(volume);
}

// The record is passed on unchecked. The worst-inputs bench sets its Size member before calling;
// no result is returned.
void TSLAPI TSLGetStatus(StatusRecord* record)
{
    ObtainController().GetStatus(record);
}

}  // extern "C"
