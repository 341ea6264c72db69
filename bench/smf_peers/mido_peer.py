"""mido: a MidiFile read from the bytes, every track a list of Message and
MetaMessage objects with their delta times. Arguments, passes and output
line as the C++ peers (PeerHarness.h)."""

import io
import resource
import sys
import time

import mido

MINIMUM_PASSES = 3
PASS_BUDGET_SECONDS = 10.0
WARM_UP_SECONDS = 1.0


def main():
    repetitions = max(MINIMUM_PASSES, int(sys.argv[1]))
    songs = []
    for name in sys.argv[2:]:
        with open(name, "rb") as f:
            songs.append(f.read())
    cpu, wall = [], []
    spent = 0.0
    warm = False
    events = parsed = 0
    while len(cpu) < MINIMUM_PASSES or (len(cpu) < repetitions and spent < PASS_BUDGET_SECONDS):
        events = parsed = 0
        cpu_start, wall_start = time.process_time(), time.monotonic()
        for song in songs:
            try:
                midi = mido.MidiFile(file=io.BytesIO(song))
            except (OSError, EOFError, ValueError):
                continue
            events += sum(len(track) for track in midi.tracks)
            parsed += 1
        cpu_took, wall_took = time.process_time() - cpu_start, time.monotonic() - wall_start
        if warm or cpu_took >= WARM_UP_SECONDS:
            cpu.append(cpu_took)
            wall.append(wall_took)
            spent += cpu_took
        warm = True
    cpu.sort()
    wall.sort()
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"peer=mido files={len(songs)} parsed={parsed} bytes={sum(map(len, songs))} events={events} "
          f"passes={len(cpu)} cpu_seconds={cpu[len(cpu) // 2]:.9f} wall_seconds={wall[len(wall) // 2]:.9f} "
          f"rss_kb={rss}")


if __name__ == "__main__":
    main()
