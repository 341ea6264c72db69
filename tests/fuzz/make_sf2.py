#!/usr/bin/python3
"""Writes a tiny SoundFont 2 file: one preset (bank 0, program 0) of one
instrument that loops one short sine wave. A seed for the collection fuzzer."""

import math
import struct
import sys


def chunk(tag, data):
    pad = b"\0" if len(data) % 2 else b""
    return tag + struct.pack("<I", len(data)) + data + pad


def riff_list(kind, tag, parts):
    return chunk(kind, tag + b"".join(parts))


def name(text):
    return text.encode("ascii").ljust(20, b"\0")


def soundfont():
    frames = 200
    wave = [int(12000 * math.sin(2 * math.pi * i / 100)) for i in range(frames)]
    samples = struct.pack("<%dh" % (frames + 46), *(wave + [0] * 46))
    info = riff_list(b"LIST", b"INFO", [chunk(b"ifil", struct.pack("<HH", 2, 1)), chunk(b"isng", b"EMU8000\0"),
                                        chunk(b"INAM", b"tiny\0\0")])
    sdta = riff_list(b"LIST", b"sdta", [chunk(b"smpl", samples)])
    terminal_mod = struct.pack("<HHhHH", 0, 0, 0, 0, 0)
    pdta = riff_list(b"LIST", b"pdta", [
        chunk(b"phdr", struct.pack("<20sHHHIII", name("Sine"), 0, 0, 0, 0, 0, 0) +
              struct.pack("<20sHHHIII", name("EOP"), 0, 0, 1, 0, 0, 0)),
        chunk(b"pbag", struct.pack("<HHHH", 0, 0, 1, 0)),
        chunk(b"pmod", terminal_mod),
        chunk(b"pgen", struct.pack("<HHHH", 41, 0, 0, 0)),  # instrument 0
        chunk(b"inst", struct.pack("<20sH", name("Sine"), 0) + struct.pack("<20sH", name("EOI"), 1)),
        chunk(b"ibag", struct.pack("<HHHH", 0, 0, 2, 0)),
        chunk(b"imod", terminal_mod),
        chunk(b"igen", struct.pack("<HHHHHH", 54, 1, 53, 0, 0, 0)),  # looped, sample 0
        chunk(b"shdr", struct.pack("<20sIIIIIBbHH", name("Sine"), 0, frames, 0, frames, 44100, 60, 0, 0, 1) +
              struct.pack("<20sIIIIIBbHH", name("EOS"), 0, 0, 0, 0, 0, 0, 0, 0, 0)),
    ])
    return riff_list(b"RIFF", b"sfbk", [info, sdta, pdta])


def main():
    with open(sys.argv[1], "wb") as out:
        out.write(soundfont())


if __name__ == "__main__":
    main()
