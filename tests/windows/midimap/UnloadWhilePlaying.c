/* A host that leaves while a song plays through the MIDI mapper: it unloads
   the DLL (FreeLibrary) or simply ends the process, without TSLStop or
   TSLFree. Either must finish at once, with no hang at process detach (the
   loader lock is held there, so a wait for a thread that needs it to end
   would never return). Prints "unloaded" or nothing, exits 0. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

typedef int32_t(__stdcall* ReadListFunction)(const void*, int32_t, int32_t, int32_t);
typedef int32_t(__stdcall* SetDeviceFunction)(int32_t, void*);
typedef int32_t(__stdcall* PlayFunction)(int32_t, int32_t, int32_t);

/* clang-format off */
static const unsigned char song[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 12,
    0x00, 0x90, 60, 100,       /* note on at 0 */
    0x60, 0x80, 60, 0,         /* note off at 96 */
    0x60, 0xFF, 0x2F, 0x00};   /* end of track at 192 */
/* clang-format on */

int main(int argc, char** argv)
{
    HMODULE library = LoadLibraryA("Tessaloop3.dll");
    ReadListFunction readList;
    SetDeviceFunction setDevice;
    PlayFunction play;
    if (argc != 2 || library == NULL) {
        return 2;
    }
    readList = (ReadListFunction)(void (*)(void))GetProcAddress(library, "TSLReadList");
    setDevice = (SetDeviceFunction)(void (*)(void))GetProcAddress(library, "TSLSetDevice");
    play = (PlayFunction)(void (*)(void))GetProcAddress(library, "TSLPlay");
    if (readList == NULL || setDevice == NULL || play == NULL || readList(song, (int32_t)sizeof song, 1, 1) != 0 ||
        setDevice(-1, NULL) != 0 || play(1, 1, 0) != 0) {
        return 3;
    }
    Sleep(200);
    if (strcmp(argv[1], "unload") == 0) {
        FreeLibrary(library);
        printf("unloaded\n");
    }
    return 0;
}
