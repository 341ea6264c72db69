"""Writes corpus B of the side-by-side benchmark: one format 1 song of 16
tracks and about 8 MB, the same bytes on every run (a fixed linear
congruential generator, no library). Track i plays on channel i; track 0
also carries the tempo changes, a GS reset and a loop marker. The events are
what real songs hold: notes (chords, note-offs as note-ons of velocity 0
under running status), controllers, pitch bends, program and bank changes,
texts.

Usage: make_big_song.py OUTPUT"""

import struct
import sys

TRACKS = 16
TRACK_BYTES = 500_000
TIME_BASE = 480


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def next(self, bound):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return (self.state >> 33) % bound


def variable(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track_bytes(index):
    rng = Lcg(0x5EED + index)
    channel = index
    events = bytearray()
    status = None

    def emit(delta, message, running=True):
        nonlocal status
        events.extend(variable(delta))
        if running and message[0] == status:
            events.extend(message[1:])
        else:
            events.extend(message)
            status = message[0] if message[0] < 0xF0 else None

    if index == 0:
        emit(0, bytes([0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7]))
        emit(0, bytes([0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20]))
        emit(0, bytes([0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08]))
    emit(0, bytes([0xB0 | channel, 0x00, rng.next(3)]))
    emit(0, bytes([0xC0 | channel, rng.next(128)]))
    emit(0, bytes([0xB0 | channel, 0x07, 100]))
    loop_marked = False
    while len(events) < TRACK_BYTES:
        kind = rng.next(100)
        delta = rng.next(4) * 60 if rng.next(3) else 0
        if kind < 70:
            key = 36 + rng.next(60)
            length = 30 + rng.next(400)
            emit(delta, bytes([0x90 | channel, key, 1 + rng.next(127)]))
            emit(length, bytes([0x90 | channel, key, 0]))
        elif kind < 85:
            controller = (1, 7, 10, 11, 64, 91, 93)[rng.next(7)]
            emit(delta, bytes([0xB0 | channel, controller, rng.next(128)]))
        elif kind < 95:
            bend = rng.next(16384)
            emit(delta, bytes([0xE0 | channel, bend & 0x7F, bend >> 7]))
        elif kind < 97:
            emit(delta, bytes([0xB0 | channel, 0x00, rng.next(3)]))
            emit(0, bytes([0xC0 | channel, rng.next(128)]))
        elif kind < 98:
            emit(delta, bytes([0x80 | channel, 36 + rng.next(60), 64]))
        elif kind < 99:
            if index == 0:
                tempo = 300_000 + rng.next(400_000)
                emit(delta, bytes([0xFF, 0x51, 0x03]) + tempo.to_bytes(3, "big"))
            else:
                emit(delta, bytes([0xD0 | channel, rng.next(128)]))
        else:
            text = b"bar %d" % rng.next(1000)
            emit(delta, bytes([0xFF, 0x01]) + variable(len(text)) + text)
        if index == 0 and not loop_marked and len(events) > TRACK_BYTES // 8:
            emit(0, bytes([0xB0, 111, 0]))
            loop_marked = True
    emit(0, bytes([0xFF, 0x2F, 0x00]), running=False)
    return b"MTrk" + struct.pack(">I", len(events)) + bytes(events)


def main():
    song = b"MThd" + struct.pack(">IHHH", 6, 1, TRACKS, TIME_BASE)
    song += b"".join(track_bytes(i) for i in range(TRACKS))
    with open(sys.argv[1], "wb") as f:
        f.write(song)


if __name__ == "__main__":
    main()
