#!/usr/bin/python3
"""Composes the demo song: a short original loop in A minor, one bar of intro
and eight bars that loop from a loop marker (controller 111) at bar 2.

Written from code so that the piece and its licence are the project's own.
Run: /usr/bin/python3 tools/demo/make_demo_song.py data/demo/tessaloop-demo.mid
"""

import sys

import mido

TICKS = 480          # per quarter note
BAR = 4 * TICKS
TEMPO = mido.bpm2tempo(104)

# Chords of the loop, one per bar: Am, F, C, G, Am, F, Dm, E.
CHORDS = [(57, 60, 64), (53, 57, 60), (48, 52, 55), (55, 59, 62),
          (57, 60, 64), (53, 57, 60), (50, 53, 57), (52, 56, 59)]
ROOTS = [45, 41, 36, 43, 45, 41, 38, 40]
# Melody per bar: (beat offset in eighths, note, length in eighths).
MELODY = [
    [(0, 76, 2), (2, 74, 1), (3, 72, 1), (4, 71, 2), (6, 72, 2)],
    [(0, 69, 3), (3, 72, 1), (4, 77, 2), (6, 76, 2)],
    [(0, 74, 2), (2, 72, 2), (4, 76, 3), (7, 74, 1)],
    [(0, 71, 4), (4, 74, 2), (6, 79, 2)],
    [(0, 81, 2), (2, 79, 1), (3, 76, 1), (4, 77, 2), (6, 76, 2)],
    [(0, 72, 3), (3, 74, 1), (4, 76, 2), (6, 77, 2)],
    [(0, 74, 2), (2, 77, 2), (4, 81, 2), (6, 77, 2)],
    [(0, 76, 6), (6, 71, 1), (7, 74, 1)],
]
EIGHTH = TICKS // 2


def timed(events):
    """(absolute tick, order, message) -> a track with delta times."""
    track = mido.MidiTrack()
    now = 0
    for tick, _, message in sorted(events, key=lambda e: (e[0], e[1])):
        track.append(message.copy(time=tick - now))
        now = tick
    return track, now


def note(events, channel, start, key, length, velocity):
    events.append((start, 1, mido.Message("note_on", channel=channel, note=key, velocity=velocity)))
    events.append((start + length, 0, mido.Message("note_off", channel=channel, note=key, velocity=0)))


def compose():
    loop_start = BAR
    end = BAR * (1 + len(CHORDS))
    conductor = [(0, 0, mido.MetaMessage("track_name", name="Tessaloop demo")),
                 (0, 0, mido.MetaMessage("time_signature", numerator=4, denominator=4)),
                 (0, 0, mido.MetaMessage("set_tempo", tempo=TEMPO)),
                 (loop_start, 0, mido.Message("control_change", channel=0, control=111, value=0))]

    parts = []
    setup = {0: (0, 100, 64), 1: (48, 80, 40), 2: (33, 105, 64), 9: (0, 100, 64)}
    for channel, (program, volume, pan) in setup.items():
        events = [(0, 0, mido.Message("program_change", channel=channel, program=program)),
                  (0, 0, mido.Message("control_change", channel=channel, control=7, value=volume)),
                  (0, 0, mido.Message("control_change", channel=channel, control=10, value=pan))]
        parts.append((channel, events))
    piano, strings, bass, drums = (events for _, events in parts)

    # Intro: the first chord held, a soft count-in on the hi-hat.
    for key in CHORDS[0]:
        note(strings, 1, 0, key, BAR, 60)
    for beat in range(4):
        note(drums, 9, beat * TICKS, 42, EIGHTH, 50 + beat * 10)

    for bar, (chord, root, melody) in enumerate(zip(CHORDS, ROOTS, MELODY)):
        start = loop_start + bar * BAR
        for key in chord:
            note(strings, 1, start, key, BAR - 10, 70)
        for eighth, key in enumerate([root, root, root + 12, root, root + 7, root, root + 12, root + 7]):
            note(bass, 2, start + eighth * EIGHTH, key, EIGHTH - 20, 96 if eighth % 2 == 0 else 80)
        for offset, key, length in melody:
            note(piano, 0, start + offset * EIGHTH, key, length * EIGHTH - 30, 92)
        for eighth in range(8):
            note(drums, 9, start + eighth * EIGHTH, 42, EIGHTH // 2, 70 if eighth % 2 == 0 else 50)
        note(drums, 9, start, 36, EIGHTH, 110)
        note(drums, 9, start + 2 * TICKS + EIGHTH, 36, EIGHTH, 90)
        note(drums, 9, start + TICKS, 38, EIGHTH, 100)
        note(drums, 9, start + 3 * TICKS, 38, EIGHTH, 100)

    song = mido.MidiFile(type=1, ticks_per_beat=TICKS)
    track, _ = timed(conductor)
    track.append(mido.MetaMessage("end_of_track", time=end - sum(m.time for m in track)))
    song.tracks.append(track)
    for channel, events in parts:
        part, last = timed(events)
        part.insert(0, mido.MetaMessage("track_name", name=["Piano", "Strings", "Bass"][channel] if channel < 3 else "Drums"))
        part.append(mido.MetaMessage("end_of_track", time=end - last))
        song.tracks.append(part)
    return song


def main():
    compose().save(sys.argv[1])


if __name__ == "__main__":
    main()
