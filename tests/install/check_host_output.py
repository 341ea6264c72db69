#!/usr/bin/python3
"""check_host_output.py SONG C_OUTPUT CPP_OUTPUT C_WAV CPP_WAV

Checks what the example hosts (examples/c, examples/cpp) printed and wrote
for SONG: the fixed outputs listed first; the song's summary as mido reads the
file; the first pass ended; a render into memory that fills the two seconds
asked for with sound; a one-pass WAV file with the frames and rate printed and
sound in it. The C and C++ hosts print the same lines (the outputs aside: the
ports of the moment) and render the same bytes.
"""
import re
import struct
import sys

import mido

BUFFER_FRAMES = 2 * 44100  # what the examples give tsl_render_to_buffer
FIXED_OUTPUTS = ["-1100", "-1000", "-1", "0"]  # the list's order, MIDI ports after


def expected_summary(path):
    """The song's line and time signature lines, from mido and a bar rule of
    our own: 4/4 before the first signature, a signature off a bar line
    starts a bar, and a last bar begun counts."""
    song = mido.MidiFile(path)
    base = song.ticks_per_beat
    total = 0
    note_ons, note_events, loops, signatures, tempos = [], [], [], [], [(0, 500000)]
    for track in song.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type in ("note_on", "note_off"):
                note_events.append(tick)
                if message.type == "note_on" and message.velocity > 0:
                    note_ons.append(tick)
            elif message.type == "control_change" and message.control == 111:
                loops.append(tick)
            elif message.type == "time_signature":
                signatures.append((tick, message.numerator, message.denominator))
            elif message.type == "set_tempo":
                tempos.append((tick, message.tempo))
        total = max(total, tick)
    # Song time in microseconds x ticks a quarter, summed exactly.
    tempos.sort(key=lambda t: t[0])
    scaled = sum((end - start) * tempo
                 for (start, tempo), (end, _) in zip(tempos, tempos[1:] + [(total, 0)]) if start < total)
    lines = []
    bar, bar_start, bar_ticks = 0, 0, base * 4
    for tick, numerator, denominator in sorted(signatures, key=lambda s: s[0]):
        bar += -(-(tick - bar_start) // bar_ticks)
        bar_start, bar_ticks = tick, base * 4 * numerator // denominator
        lines.append(f"time signature: {numerator}/{denominator} from bar {bar + 1} (tick {tick})")
    bars = bar + -(-(total - bar_start) // bar_ticks)
    head = (f"song: {len(song.tracks)} tracks, {base} ticks a quarter, {total} ticks, {scaled // base // 1000} ms, "
            f"{bars} bars, notes {min(note_ons, default=-1)} to {max(note_events, default=-1)}, "
            f"loop {min(loops, default=-1)}")
    return head, lines


def read_wav(path):
    """(frames, rate, channels, 16-bit samples) of a PCM WAV file, plain or
    in the extensible form of the format chunk (what a render that may pass
    4 GiB is written as, and keeps when it ends under it)."""
    data = open(path, "rb").read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF WAVE file")
    offset, fmt, samples = 12, None, None
    while offset + 8 <= len(data):
        kind, size = data[offset:offset + 4], struct.unpack_from("<I", data, offset + 4)[0]
        body = data[offset + 8:offset + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif kind == b"data":
            samples = body
        offset += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[5] != 16:
        raise ValueError(f"{path}: no 16-bit format and data chunks")
    channels, rate = fmt[1], fmt[2]
    values = memoryview(samples).cast("h")
    return len(values) // channels, rate, channels, values


def main(song, c_output, cpp_output, c_wav, cpp_wav):
    problems = []
    outputs = []
    for name in (c_output, cpp_output):
        lines = open(name, encoding="utf-8").read().splitlines()
        listed = [re.match(r"output (-?\d+): ", line).group(1) for line in lines if line.startswith("output ")]
        if listed[:len(FIXED_OUTPUTS)] != FIXED_OUTPUTS:
            problems.append(f"{name}: outputs listed {listed}, expected {FIXED_OUTPUTS} first")
        outputs.append([line for line in lines if not line.startswith("output ")])
    if outputs[0] != outputs[1]:
        problems.append("the C and C++ hosts printed different lines:\n  " + "\n  ".join(outputs[0]) + "\nand\n  " +
                        "\n  ".join(outputs[1]))
    lines = outputs[0]

    head, signatures = expected_summary(song)
    song_lines = [line for line in lines if line.startswith("song: ")]
    # The loop's kind is the library's own word for the marker's place.
    if len(song_lines) != 1 or not song_lines[0].startswith(head + " (kind "):
        problems.append(f"summary {song_lines}, expected {head} (kind ...)")
    printed_signatures = [line for line in lines if line.startswith("time signature: ")]
    if printed_signatures != signatures:
        problems.append(f"time signatures {printed_signatures}, expected {signatures}")
    if "played: the first pass ended" not in lines:
        problems.append("no pass ended")

    buffer = [re.fullmatch(r"buffer: (\d+) frames at (\d+) Hz, peak ([0-9.]+)", line) for line in lines]
    buffer = [match for match in buffer if match]
    if len(buffer) != 1 or int(buffer[0].group(1)) != BUFFER_FRAMES or float(buffer[0].group(3)) < 0.01:
        problems.append(f"buffer: {[m.group(0) for m in buffer]}, expected {BUFFER_FRAMES} frames with sound")

    rendered = [re.fullmatch(r"wav: (\d+) frames at (\d+) Hz, (\d+) passes", line) for line in lines]
    rendered = [match for match in rendered if match]
    if len(rendered) != 1 or rendered[0].group(3) != "1":
        problems.append(f"wav: {[m.group(0) for m in rendered]}, expected one line of one pass")
    else:
        frames, rate = int(rendered[0].group(1)), int(rendered[0].group(2))
        file_frames, file_rate, channels, samples = read_wav(c_wav)
        if (file_frames, file_rate, channels) != (frames, rate, 2):
            problems.append(f"{c_wav}: {file_frames} frames at {file_rate} Hz in {channels} channels, "
                            f"printed {frames} at {rate} in 2")
        if max((abs(s) for s in samples), default=0) < 328:  # 0.01 of full scale
            problems.append(f"{c_wav}: silent")
        if open(c_wav, "rb").read() != open(cpp_wav, "rb").read():
            problems.append(f"{c_wav} and {cpp_wav} differ")

    for problem in problems:
        print("error: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
