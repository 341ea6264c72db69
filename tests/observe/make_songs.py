#!/usr/bin/python3
"""Writes the songs the observation run plays (see observe.sh), each chosen
for what a host hears of it:

  marker.mid  a loop marker at bar 2; notes held across the loop's end, the
              sustain pedal, pitch bends, channel pressure, a registered and a
              non-registered parameter, a GS reset and a rhythm-part message
  tempo.mid   no loop marker and a bar of rest before the first note; tempo
              changes before, at and after the first note, and in the last bar
  dls.mid     an instrument on bank select MSB 8 (bank8.dls has it) beside a
              General MIDI one

Run: /usr/bin/python3 tests/observe/make_songs.py OUTPUT_DIRECTORY
"""

import os
import sys

import mido


def timed(events, end):
    """(absolute tick, order, message) -> a track with delta times, ending at `end`."""
    track = mido.MidiTrack()
    now = 0
    for tick, _, message in sorted(events, key=lambda e: (e[0], e[1])):
        track.append(message.copy(time=tick - now))
        now = tick
    track.append(mido.MetaMessage("end_of_track", time=end - now))
    return track


def note(events, channel, start, key, length, velocity):
    events.append((start, 2, mido.Message("note_on", channel=channel, note=key, velocity=velocity)))
    events.append((start + length, 1, mido.Message("note_off", channel=channel, note=key, velocity=0)))


def cc(events, tick, channel, control, value):
    events.append((tick, 0, mido.Message("control_change", channel=channel, control=control, value=value)))


def marker_song():
    ticks = 480
    bar = 4 * ticks
    end = 6 * bar
    conductor = [(0, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(132))),
                 (bar, 0, mido.Message("control_change", channel=0, control=111, value=0))]
    setup = []
    # GS reset, then channel 11 (GS part A) as a second rhythm part.
    setup.append((0, 0, mido.Message("sysex", data=[0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41])))
    setup.append((0, 0, mido.Message("sysex", data=[0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F])))
    lead, bass, drums = [], [], []
    lead.append((0, 0, mido.Message("program_change", channel=0, program=80)))
    cc(lead, 0, 0, 7, 96)
    cc(lead, 0, 0, 10, 30)
    # Pitch-bend range of 7 semitones (RPN 0), and an NRPN (vibrato rate).
    for control, value in ((101, 0), (100, 0), (6, 7), (38, 0), (99, 1), (98, 8), (6, 80)):
        cc(lead, 0, 0, control, value)
    bass.append((0, 0, mido.Message("program_change", channel=1, program=38)))
    cc(bass, 0, 1, 7, 110)
    drums.append((0, 0, mido.Message("program_change", channel=9, program=0)))
    for b in range(6):
        start = b * bar
        for beat in range(4):
            note(drums, 9, start + beat * ticks, 36 if beat % 2 == 0 else 38, ticks // 4, 100)
            note(drums, 10, start + beat * ticks + ticks // 2, 42, ticks // 4, 70)
        note(bass, 1, start, 40 + (b % 3) * 5, bar - ticks // 2, 100)
        for step, key in enumerate((64, 67, 71, 74)):
            note(lead, 0, start + step * ticks, key + (b % 2) * 2, ticks - 40, 90)
        # A bend up and back within the bar, and pressure.
        for i, value in enumerate((0, 2048, 4096, 2048, 0)):
            lead.append((start + ticks + i * 60, 0, mido.Message("pitchwheel", channel=0, pitch=value)))
        lead.append((start + 2 * ticks, 0, mido.Message("aftertouch", channel=0, value=40 + b * 10)))
        cc(lead, start + 3 * ticks, 0, 11, 80 + b * 8)
    # Sustain down over the loop's end, and notes that no note-off ends.
    cc(bass, end - ticks, 1, 64, 127)
    lead.append((end - ticks // 2, 2, mido.Message("note_on", channel=0, note=79, velocity=100)))
    bass.append((end - ticks, 2, mido.Message("note_on", channel=1, note=28, velocity=110)))
    song = mido.MidiFile(type=1, ticks_per_beat=ticks)
    song.tracks.append(timed(conductor + setup, end))
    for events in (lead, bass, drums):
        song.tracks.append(timed(events, end))
    return song


def tempo_song():
    ticks = 96
    bar = 4 * ticks
    end = 5 * bar
    conductor = [(0, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(90))),
                 (bar - 48, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(150))),
                 (bar, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(120))),
                 (2 * bar + 17, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(77))),
                 (3 * bar, 0, mido.MetaMessage("set_tempo", tempo=333333)),
                 (4 * bar + ticks, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(60)))]
    part = [(0, 0, mido.Message("program_change", channel=0, program=11)),
            (0, 0, mido.Message("program_change", channel=1, program=48))]
    cc(part, 0, 1, 7, 90)
    for b in range(1, 5):
        for step in range(8):
            note(part, 0, b * bar + step * ticks // 2, 72 + (step * 3 + b) % 12, ticks // 2 - 5, 80 + step * 4)
        note(part, 1, b * bar, 48 + b, bar - 7, 70)
    song = mido.MidiFile(type=1, ticks_per_beat=ticks)
    song.tracks.append(timed(conductor, end))
    song.tracks.append(timed(part, end))
    return song


def dls_song():
    ticks = 240
    bar = 4 * ticks
    end = 4 * bar
    part = []
    cc(part, 0, 0, 0, 8)
    cc(part, 0, 0, 32, 0)
    part.append((0, 1, mido.Message("program_change", channel=0, program=25)))
    part.append((0, 1, mido.Message("program_change", channel=1, program=0)))
    cc(part, bar * 2, 0, 111, 0)
    for b in range(4):
        for step in range(4):
            note(part, 0, b * bar + step * ticks, 55 + step * 4 + b, ticks - 20, 100)
        note(part, 1, b * bar, 43 + b * 2, bar - 20, 80)
    song = mido.MidiFile(type=0, ticks_per_beat=ticks)
    song.tracks.append(timed([(0, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(100)))] + part, end))
    return song


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in (("marker", marker_song), ("tempo", tempo_song), ("dls", dls_song)):
        make().save(os.path.join(out, name + ".mid"))


if __name__ == "__main__":
    main()
