/*
 * A MIDI mapper driver that records instead of playing: Wine's winmm loads it
 * in place of its own mapper when it lies beside the program and
 * WINEDLLOVERRIDES=midimap=n is set, so every message a program sends to
 * device -1 (MIDI_MAPPER) arrives here.
 *
 * Each message is appended to the file named by TSL_MIDIMAP_RECORD, one line
 * per message: the QueryPerformanceCounter time of its arrival in 100 ns
 * units, then its bytes in hex ("123456789 90 3c 64"). The variable is read
 * at each open, so a program may name a new file per open.
 *
 * Every line is written with one WriteFile of its own as the message arrives:
 * the stamp is taken first, so the write costs the sender a little time but
 * never moves a stamp, and a program that dies mid-test leaves every message
 * it sent on disk.
 *
 * winmm calls two exports: DriverProc for the driver's life (load, enable,
 * open, close, free) and modMessage for the MIDI-out messages.
 */
#include <windows.h>

#include <stddef.h>

#include <mmddk.h>
#include <mmsystem.h>

/* Not declared by every mmddk.h, though winmm exports it. */
BOOL WINAPI DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message, DWORD_PTR instance,
                           DWORD_PTR param1, DWORD_PTR param2);

LRESULT CALLBACK DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM param1, LPARAM param2);
DWORD APIENTRY modMessage(UINT deviceId, UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2);

#define RECORD_VARIABLE "TSL_MIDIMAP_RECORD"

/* The flags of a header as the DWORD they live in. */
#define FLAG(bit) ((DWORD)(bit))

/* One open of the mapper: where its lines go and whom to tell. */
typedef struct OpenMapper {
    HANDLE file; /* INVALID_HANDLE_VALUE when there is nowhere to record */
    MIDIOPENDESC desc;
    DWORD callbackFlags;
    CRITICAL_SECTION lock; /* one line at a time from any thread */
} OpenMapper;

/* The time now in 100 ns units, exact: whole seconds and the remainder are
   scaled apart, so neither overflows nor rounds. */
static ULONGLONG StampNow(void)
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const ULONGLONG ticks = (ULONGLONG)counter.QuadPart;
    const ULONGLONG perSecond = (ULONGLONG)frequency.QuadPart;
    return ticks / perSecond * 10000000ULL + ticks % perSecond * 10000000ULL / perSecond;
}

static char* PutDecimal(char* out, ULONGLONG value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

/* Writes one line: the stamp, then each byte as " xx". Long messages get a
   buffer of their own; short ones fit on the stack. */
static void RecordLine(OpenMapper* mapper, ULONGLONG stamp, const BYTE* bytes, DWORD length)
{
    static const char hex[] = "0123456789abcdef";
    char small[64];
    const DWORD size = 24 + 3 * length + 2;
    char* line = size <= sizeof small ? small : (char*)HeapAlloc(GetProcessHeap(), 0, size);
    if (line == NULL || mapper->file == INVALID_HANDLE_VALUE) {
        if (line != NULL && line != small) {
            HeapFree(GetProcessHeap(), 0, line);
        }
        return;
    }
    char* out = PutDecimal(line, stamp);
    for (DWORD i = 0; i < length; ++i) {
        *out++ = ' ';
        *out++ = hex[bytes[i] >> 4];
        *out++ = hex[bytes[i] & 0x0F];
    }
    *out++ = '\n';
    DWORD written = 0;
    EnterCriticalSection(&mapper->lock);
    WriteFile(mapper->file, line, (DWORD)(out - line), &written, NULL);
    LeaveCriticalSection(&mapper->lock);
    if (line != small) {
        HeapFree(GetProcessHeap(), 0, line);
    }
}

/* The number of bytes a short message carries, from its status byte. */
static DWORD ShortMessageLength(BYTE status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 2;
    case 0xF0:
        switch (status) {
        case 0xF1:
        case 0xF3: return 2;
        case 0xF2: return 3;
        default: return 1;
        }
    default: return 3;
    }
}

static void Notify(OpenMapper* mapper, DWORD message, DWORD_PTR param1)
{
    DriverCallback(mapper->desc.dwCallback, mapper->callbackFlags, (HDRVR)mapper->desc.hMidi, message,
                   mapper->desc.dwInstance, param1, 0);
}

static DWORD Open(DWORD_PTR* user, const MIDIOPENDESC* desc, DWORD flags)
{
    if (user == NULL || desc == NULL) {
        return MMSYSERR_INVALPARAM;
    }
    OpenMapper* mapper = (OpenMapper*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *mapper);
    if (mapper == NULL) {
        return MMSYSERR_NOMEM;
    }
    mapper->desc = *desc;
    mapper->callbackFlags = HIWORD(flags);
    mapper->file = INVALID_HANDLE_VALUE;
    InitializeCriticalSection(&mapper->lock);
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(RECORD_VARIABLE, path, sizeof path);
    if (length > 0 && length < sizeof path) {
        mapper->file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
    }
    *user = (DWORD_PTR)mapper;
    Notify(mapper, MOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

static DWORD Close(OpenMapper* mapper)
{
    Notify(mapper, MOM_CLOSE, 0);
    if (mapper->file != INVALID_HANDLE_VALUE) {
        CloseHandle(mapper->file);
    }
    DeleteCriticalSection(&mapper->lock);
    HeapFree(GetProcessHeap(), 0, mapper);
    return MMSYSERR_NOERROR;
}

/* A long message is recorded whole and done at once: a sender that polls
   MHDR_DONE returns at its first look. */
static DWORD LongData(OpenMapper* mapper, MIDIHDR* header, DWORD size)
{
    const ULONGLONG stamp = StampNow();
    if (header == NULL || size < offsetof(MIDIHDR, dwOffset) || header->lpData == NULL) {
        return MMSYSERR_INVALPARAM;
    }
    if (!(header->dwFlags & MHDR_PREPARED)) {
        return MIDIERR_UNPREPARED;
    }
    header->dwFlags &= ~FLAG(MHDR_DONE);
    header->dwFlags |= MHDR_INQUEUE;
    RecordLine(mapper, stamp, (const BYTE*)header->lpData, header->dwBufferLength);
    header->dwFlags &= ~FLAG(MHDR_INQUEUE);
    header->dwFlags |= MHDR_DONE;
    Notify(mapper, MOM_DONE, (DWORD_PTR)header);
    return MMSYSERR_NOERROR;
}

static DWORD Prepare(MIDIHDR* header, DWORD size)
{
    if (header == NULL || size < offsetof(MIDIHDR, dwOffset) || header->lpData == NULL) {
        return MMSYSERR_INVALPARAM;
    }
    header->dwFlags |= MHDR_PREPARED;
    header->dwFlags &= ~FLAG(MHDR_DONE | MHDR_INQUEUE);
    return MMSYSERR_NOERROR;
}

static DWORD Unprepare(MIDIHDR* header, DWORD size)
{
    if (header == NULL || size < offsetof(MIDIHDR, dwOffset)) {
        return MMSYSERR_INVALPARAM;
    }
    if (header->dwFlags & MHDR_INQUEUE) {
        return MIDIERR_STILLPLAYING;
    }
    header->dwFlags &= ~FLAG(MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

static DWORD GetDevCaps(MIDIOUTCAPSW* caps, DWORD size)
{
    static const WCHAR name[] = L"Tessaloop recording mapper";
    MIDIOUTCAPSW full;
    ZeroMemory(&full, sizeof full);
    full.wMid = 0xFF;
    full.wPid = 0xFF;
    full.vDriverVersion = 0x0100;
    for (size_t i = 0; i < sizeof name / sizeof name[0]; ++i) {
        full.szPname[i] = name[i];
    }
    full.wTechnology = MOD_MAPPER;
    full.wChannelMask = 0xFFFF;
    if (caps == NULL) {
        return MMSYSERR_INVALPARAM;
    }
    CopyMemory(caps, &full, size < sizeof full ? size : sizeof full);
    return MMSYSERR_NOERROR;
}

DWORD APIENTRY modMessage(UINT deviceId, UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2)
{
    (void)deviceId;
    OpenMapper* const mapper = (OpenMapper*)user;
    switch (message) {
    case DRVM_INIT:
    case DRVM_EXIT:
    case DRVM_ENABLE:
    case DRVM_DISABLE: return MMSYSERR_NOERROR;
    case MODM_GETNUMDEVS: return 1;
    case MODM_GETDEVCAPS: return GetDevCaps((MIDIOUTCAPSW*)param1, (DWORD)param2);
    case MODM_OPEN: return Open((DWORD_PTR*)user, (const MIDIOPENDESC*)param1, (DWORD)param2);
    case MODM_CLOSE: return mapper != NULL ? Close(mapper) : MMSYSERR_INVALHANDLE;
    case MODM_DATA: {
        const ULONGLONG stamp = StampNow();
        if (mapper == NULL) {
            return MMSYSERR_INVALHANDLE;
        }
        const DWORD packed = (DWORD)param1;
        const BYTE bytes[3] = {(BYTE)(packed & 0xFF), (BYTE)((packed >> 8) & 0xFF), (BYTE)((packed >> 16) & 0xFF)};
        RecordLine(mapper, stamp, bytes, ShortMessageLength(bytes[0]));
        return MMSYSERR_NOERROR;
    }
    case MODM_LONGDATA:
        return mapper != NULL ? LongData(mapper, (MIDIHDR*)param1, (DWORD)param2) : MMSYSERR_INVALHANDLE;
    case MODM_PREPARE: return Prepare((MIDIHDR*)param1, (DWORD)param2);
    case MODM_UNPREPARE: return Unprepare((MIDIHDR*)param1, (DWORD)param2);
    case MODM_RESET: return MMSYSERR_NOERROR;
    default: return MMSYSERR_NOTSUPPORTED;
    }
}

LRESULT CALLBACK DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM param1, LPARAM param2)
{
    switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_OPEN:
    case DRV_CLOSE:
    case DRV_ENABLE:
    case DRV_DISABLE: return 1;
    case DRV_QUERYCONFIGURE: return 0;
    case DRV_CONFIGURE: return DRVCNF_OK;
    case DRV_INSTALL:
    case DRV_REMOVE: return DRVCNF_RESTART;
    default: return DefDriverProc(driverId, driver, message, param1, param2);
    }
}
