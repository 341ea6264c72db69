#!/usr/bin/python3
"""Writes a small seed corpus of Standard MIDI Files for the fuzzers.

make_seeds.py FOLDER [HEADER_BYTES]: with HEADER_BYTES, each song follows that
many bytes of play options and host calls (the playback fuzzer's input), a
few different ones per song, the same on every run.
"""

import os
import random
import sys

import mido


def song(tracks, ticks_per_beat=96, file_type=1):
    midi = mido.MidiFile(type=file_type, ticks_per_beat=ticks_per_beat)
    for messages in tracks:
        track = mido.MidiTrack()
        track.extend(messages)
        midi.tracks.append(track)
    return midi


def notes(channel=0, start=0):
    return [
        mido.Message("program_change", channel=channel, program=5, time=start),
        mido.Message("control_change", channel=channel, control=0, value=8, time=0),
        mido.Message("note_on", channel=channel, note=60, velocity=100, time=0),
        mido.Message("pitchwheel", channel=channel, pitch=-8192, time=10),
        mido.Message("aftertouch", channel=channel, value=40, time=5),
        mido.Message("polytouch", channel=channel, note=60, value=20, time=5),
        mido.Message("note_off", channel=channel, note=60, velocity=0, time=76),
        mido.MetaMessage("end_of_track", time=96),
    ]


def seeds():
    yield "single", song([notes()], file_type=0)
    yield "loop_marker", song([
        [mido.MetaMessage("set_tempo", tempo=400000), mido.MetaMessage("track_name", name="seed"),
         mido.Message("control_change", control=111, value=0, time=96), mido.MetaMessage("end_of_track", time=384)],
        notes(1), notes(9, 48)])
    yield "sysex", song([[
        mido.Message("sysex", data=[0x7E, 0x7F, 0x09, 0x01]),
        mido.Message("sysex", data=[0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F], time=10),
        mido.Message("sysex", data=[0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x3D], time=10),
        mido.Message("control_change", control=7, value=120, time=0),
        mido.Message("control_change", control=123, value=0, time=0),
        mido.Message("note_on", note=64, velocity=90, time=0),
        mido.Message("note_off", note=64, time=192),
        mido.MetaMessage("end_of_track", time=0)]])
    yield "many_tracks", song([notes(channel % 16, channel * 7) for channel in range(20)], ticks_per_beat=480)


def main():
    folder = sys.argv[1]
    header_bytes = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    os.makedirs(folder, exist_ok=True)
    for name, midi in seeds():
        path = os.path.join(folder, name + ".mid")
        midi.save(path)
        if header_bytes == 0:
            continue
        with open(path, "rb") as song:
            data = song.read()
        os.remove(path)
        chooser = random.Random(name)
        for variant in range(4):
            header = bytes(chooser.randrange(256) for _ in range(header_bytes))
            with open(os.path.join(folder, "%s_%d.bin" % (name, variant)), "wb") as out:
                out.write(header + data)


if __name__ == "__main__":
    main()
