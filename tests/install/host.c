/* A C host of the installed library: loads a song from memory and prints its
   summary and the slot list. */
#include <tessaloop3.h>

#include <stdio.h>

/* clang-format off */
static const unsigned char song[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 16,
    0x00, 0x90, 60, 100,       /* note on at 0 */
    0x60, 0x80, 60, 0,         /* note off at 96 */
    0x00, 0xB0, 111, 0,        /* loop marker at 96 */
    0x60, 0xFF, 0x2F, 0x00};   /* end of track at 192 */
/* clang-format on */

int main(void)
{
    SmfInfoRecord info;
    StatusRecord status;
    int32_t result = TSLReadList(song, (int32_t)sizeof song, TSL_LOAD_BUFFERED, 0);
    info.Size = (int32_t)sizeof info;
    if (result != TSL_OK || TSLGetSMFDatas(&info, 1) != TSL_OK) {
        printf("load failed: %d\n", (int)result);
        return 1;
    }
    status.Size = (int32_t)sizeof status;
    TSLGetStatus(&status);
    printf("list=%s timebase=%d ticks=%d ms=%d first=%d last=%d loop=%d state=%d play=%d\n", TSLViewList(),
           (int)info.TimeBase, (int)info.TotalTick, (int)info.TotalTime, (int)info.FirstNote, (int)info.LastNote,
           (int)info.LoopTick, (int)status.State, (int)TSLPlay(TSL_PLAY_LOOP, 1, 0));
    TSLFree();
    return 0;
}
