/*
 * Tessaloop3: plays Standard MIDI Files in a loop inside a host program.
 *
 * The whole interface is the twenty functions below. Load songs into numbered
 * slots, choose an output with TSLSetDevice, play one slot at a time. Every
 * function that can fail returns a result code (TSL_OK or one of TSL_ERR_*).
 * Text arguments are NUL-terminated strings in the character set of the
 * system's locale. Call the library from one thread at a time.
 */
#ifndef TESSALOOP3_H
#define TESSALOOP3_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TSLAPI __stdcall
#else
#define TSLAPI
#endif

#if defined(TESSALOOP3_BUILDING) && defined(__GNUC__) && !defined(_WIN32)
#define TSLEXPORT __attribute__((visibility("default")))
#else
#define TSLEXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define TSL_OK                  0
#define TSL_ERR_FILE_NOT_FOUND  2  /* the file does not exist */
#define TSL_ERR_FILE_OPEN       3  /* the file cannot be opened for another reason */
#define TSL_ERR_DLS_NOT_LOADED  4  /* the DLS collection was not loaded */
#define TSL_ERR_FILE_SIZE       5  /* the file's size cannot be obtained, or is 2 GiB or more */
#define TSL_ERR_NOT_SMF         6  /* the data is not a Standard MIDI File */
#define TSL_ERR_MALFORMED_SMF   7  /* the SMF is malformed */
#define TSL_ERR_UNSUPPORTED_SMF 8  /* format 2, SMPTE time, a header length other than 6 */
#define TSL_ERR_DEVICE          9  /* the output cannot be opened */
#define TSL_ERR_PLAY_START      10 /* playback cannot be started */
#define TSL_ERR_NOTHING         13 /* no player, no open output, or no loaded song */
#define TSL_ERR_NO_SLOT         14 /* the slot does not exist */

/* Device ids for TSLSetDevice; any other value is a MIDI-out device id. */
#define TSL_DEVICE_DIRECTMUSIC_PORT        (-1100)
#define TSL_DEVICE_DIRECTMUSIC_PERFORMANCE (-1000)
#define TSL_DEVICE_MIDI_MAPPER             (-1)

/* Load option bit: keep a copy of the song's bytes (a memory image may then be
   freed as soon as the load returns). Without it a memory image must stay
   valid and unchanged for as long as its slot exists. */
#define TSL_LOAD_BUFFERED 0x01

/* Play option bits for TSLPlay. */
#define TSL_PLAY_LOOP             0x01 /* loop at the end */
#define TSL_PLAY_FROM_FIRST_NOTE  0x02 /* start, and loop without a marker, at the first note */
#define TSL_PLAY_TO_LAST_NOTE     0x04 /* end at the last note instead of the end of the tracks */
#define TSL_PLAY_WIDE_BEND_RANGE  0x08 /* pitch-bend range of 12 semitones instead of 2 */
#define TSL_PLAY_NORMALIZE_VOLUME 0x10 /* raise channel volumes by 127 minus the song's loudest */
#define TSL_PLAY_SEND_EXCLUSIVE   0x20 /* send the song's system-exclusive messages */

/* Player states in StatusRecord.State. */
#define TSL_STATE_STOPPED 0
#define TSL_STATE_PLAYING 1
#define TSL_STATE_PAUSED  2

/* Records the library fills in the host's memory. Set Size to the number of
   bytes you provide; a field is written only when Size reaches its end. */
typedef struct StatusRecord {
    int32_t Size;
    int32_t State;     /* TSL_STATE_* */
    int32_t Tempo;     /* beats per minute of the song (tempo depth not applied) */
    int32_t Tick;      /* current position in ticks */
    int32_t Time;      /* current position in milliseconds of song time */
    int32_t LoopCount; /* passes through the end since TSLPlay */
} StatusRecord;

typedef struct SmfInfoRecord {
    int32_t Size;
    int32_t TimeBase;  /* ticks per quarter note */
    int32_t TotalTick; /* tick at which the last track ends */
    int32_t TotalTime; /* length in milliseconds */
    int32_t FirstNote; /* tick of the first sounding note-on, -1 when none */
    int32_t LastNote;  /* tick of the last note event, -1 when none */
    int32_t LoopTick;  /* tick of the loop marker (controller 111), 0 when none */
} SmfInfoRecord;

/* Output. */
TSLEXPORT int32_t TSLAPI TSLSetDevice(int32_t deviceId, void* window);
TSLEXPORT void TSLAPI TSLFree(void);
TSLEXPORT void TSLAPI TSLConfigDlg(void* window);
TSLEXPORT void TSLAPI TSLSendReset(int32_t ignored);
TSLEXPORT int32_t TSLAPI TSLAddDLS(const char* path);

/* Slots. Slot 0 is the slot of TSLLoadFile and TSLReadMemory; slot 0 given to
   TSLAddList or TSLReadList asks for the next automatic id (1, 2, 3, ...). */
TSLEXPORT int32_t TSLAPI TSLLoadFile(const char* path, int32_t option);
TSLEXPORT int32_t TSLAPI TSLReadMemory(const void* image, int32_t size, int32_t option);
TSLEXPORT int32_t TSLAPI TSLAddList(const char* path, int32_t option, int32_t slot);
TSLEXPORT int32_t TSLAPI TSLReadList(const void* image, int32_t size, int32_t option, int32_t slot);
TSLEXPORT void TSLAPI TSLDeleteList(int32_t slot);
TSLEXPORT void TSLAPI TSLFlushList(void);
/* The slot ids in use, ascending, joined by commas ("1,2,5"). The text stays
   valid until the next TSLViewList call. */
TSLEXPORT const char* TSLAPI TSLViewList(void);
TSLEXPORT int32_t TSLAPI TSLGetSMFDatas(SmfInfoRecord* record, int32_t slot);

/* Playback. */
TSLEXPORT int32_t TSLAPI TSLPlay(int32_t options, int32_t slot, int32_t startTick);
TSLEXPORT void TSLAPI TSLStop(void);
TSLEXPORT void TSLAPI TSLPause(void);               /* pauses when playing, resumes when paused */
TSLEXPORT void TSLAPI TSLTempoDepth(int32_t depth); /* -180..350: factor 0.1..8.0, 0 = song speed */
TSLEXPORT void TSLAPI TSLPitchDepth(int32_t bend);  /* -8192..8191 added to every pitch bend */
/* Master volume: -127..0 added to every channel volume (a value beyond is
   taken as the nearer end); on the synthesizer performance
   (TSL_DEVICE_DIRECTMUSIC_PERFORMANCE) the performance's master volume in
   hundredths of a decibel, -20000..2000. */
TSLEXPORT void TSLAPI TSLMasterVolume(int32_t volume);
TSLEXPORT void TSLAPI TSLGetStatus(StatusRecord* record);

#ifdef __cplusplus
}
#endif

#endif /* TESSALOOP3_H */
