#pragma once

// The public header's constants are the same values the layers below use
// under their own names: result codes, play options, player states and device
// ids are each defined once below and tied to the header here, so that
// neither can change without the other.
#include "tessaloop3.h"

#include "base/ResultCode.h"
#include "device/DeviceIds.h"
#include "player/IPlayer.h"

namespace Tessaloop::Core::PublicConstants {

static_assert(ResultCode::Ok == TSL_OK);
static_assert(ResultCode::FileNotFound == TSL_ERR_FILE_NOT_FOUND);
static_assert(ResultCode::FileOpenFailed == TSL_ERR_FILE_OPEN);
static_assert(ResultCode::DlsNotLoaded == TSL_ERR_DLS_NOT_LOADED);
static_assert(ResultCode::FileSizeUnusable == TSL_ERR_FILE_SIZE);
static_assert(ResultCode::NotSmf == TSL_ERR_NOT_SMF);
static_assert(ResultCode::MalformedSmf == TSL_ERR_MALFORMED_SMF);
static_assert(ResultCode::UnsupportedSmf == TSL_ERR_UNSUPPORTED_SMF);
static_assert(ResultCode::DeviceOpenFailed == TSL_ERR_DEVICE);
static_assert(ResultCode::PlayStartFailed == TSL_ERR_PLAY_START);
static_assert(ResultCode::NothingToActOn == TSL_ERR_NOTHING);
static_assert(ResultCode::NoSuchSlot == TSL_ERR_NO_SLOT);

static_assert(PlayOption::PlayLoop == TSL_PLAY_LOOP);
static_assert(PlayOption::PlayFromFirstNote == TSL_PLAY_FROM_FIRST_NOTE);
static_assert(PlayOption::PlayToLastNote == TSL_PLAY_TO_LAST_NOTE);
static_assert(PlayOption::PlayWideBendRange == TSL_PLAY_WIDE_BEND_RANGE);
static_assert(PlayOption::PlayNormalizeVolume == TSL_PLAY_NORMALIZE_VOLUME);
static_assert(PlayOption::PlaySendExclusive == TSL_PLAY_SEND_EXCLUSIVE);

static_assert(StateStopped == TSL_STATE_STOPPED);
static_assert(StatePlaying == TSL_STATE_PLAYING);
static_assert(StatePaused == TSL_STATE_PAUSED);

static_assert(DeviceDirectMusicPort == TSL_DEVICE_DIRECTMUSIC_PORT);
static_assert(DeviceDirectMusicPerformance == TSL_DEVICE_DIRECTMUSIC_PERFORMANCE);
static_assert(MidiMapperId == TSL_DEVICE_MIDI_MAPPER);

// The records the library fills: a size, then int32 values only.
static_assert(sizeof(StatusRecord) == 6 * sizeof(int32_t));
static_assert(sizeof(SmfInfoRecord) == 7 * sizeof(int32_t));

}  // namespace Tessaloop::Core::PublicConstants
