#!/usr/bin/python3
"""Loads every MIDI file of Debian's openttd-openmsx and planetblupi-music-midi
packages through the built library (ctypes) and checks its summary against
one computed independently from mido's reading of the file."""

import ctypes
import glob
import sys
from fractions import Fraction

import mido

SONG_FOLDERS = [
    "/usr/share/games/openttd/baseset/openmsx/*.mid",
    "/usr/share/planetblupi/music/*.mid",
]


class SmfInfoRecord(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in
                ("Size", "TimeBase", "TotalTick", "TotalTime", "FirstNote", "LastNote", "LoopTick")]


def expected_summary(path):
    song = mido.MidiFile(path)
    tempo_changes = []  # (tick, track, order, tempo): later entries win at equal ticks
    total_tick = 0
    first_note = last_note = loop_tick = None
    for track_index, track in enumerate(song.tracks):
        tick = 0
        for order, message in enumerate(track):
            tick += message.time
            total_tick = max(total_tick, tick)
            if message.type == "set_tempo":
                tempo_changes.append((tick, track_index, order, message.tempo))
            elif message.type in ("note_on", "note_off"):
                last_note = tick if last_note is None else max(last_note, tick)
                if message.type == "note_on" and message.velocity > 0:
                    first_note = tick if first_note is None else min(first_note, tick)
            elif message.type == "control_change" and message.control == 111:
                loop_tick = tick if loop_tick is None else min(loop_tick, tick)
            if message.type == "end_of_track":
                break
    # Song time: each tempo holds for the ticks after its own tick.
    elapsed = Fraction(0)
    tempo, at = 500000, 0
    for tick, _, _, new_tempo in sorted(tempo_changes):
        elapsed += (tick - at) * tempo
        tempo, at = new_tempo, tick
    elapsed += (total_tick - at) * tempo
    total_ms = int(elapsed / (song.ticks_per_beat * 1000))
    return {
        "TimeBase": song.ticks_per_beat,
        "TotalTick": total_tick,
        "TotalTime": total_ms,
        "FirstNote": -1 if first_note is None else first_note,
        "LastNote": -1 if last_note is None else last_note,
        "LoopTick": 0 if loop_tick is None else loop_tick,
    }


def main():
    library = ctypes.CDLL(sys.argv[1])
    library.TSLAddList.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]
    library.TSLGetSMFDatas.argtypes = [ctypes.POINTER(SmfInfoRecord), ctypes.c_int32]
    files = sorted(path for pattern in SONG_FOLDERS for path in glob.glob(pattern))
    if not files:
        print("no song files: install openttd-openmsx and planetblupi-music-midi")
        return 77
    failures = 0
    for slot, path in enumerate(files, start=1):
        result = library.TSLAddList(path.encode(), 0, slot)
        if result != 0:
            print(f"FAIL {path}: load returned {result}")
            failures += 1
            continue
        record = SmfInfoRecord(Size=ctypes.sizeof(SmfInfoRecord))
        if library.TSLGetSMFDatas(ctypes.byref(record), slot) != 0:
            print(f"FAIL {path}: no summary")
            failures += 1
            continue
        got = {name: getattr(record, name) for name, _ in SmfInfoRecord._fields_[1:]}
        want = expected_summary(path)
        if got != want:
            failures += 1
            print(f"FAIL {path}:")
            for name in want:
                if got[name] != want[name]:
                    print(f"    {name}: library {got[name]}, mido {want[name]}")
    print(f"{len(files) - failures} of {len(files)} files agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
