#!/usr/bin/python3
"""Checks a screenshot of TSL2Test's main window (a PNG).

The window has its client size, is not blank, where its Japanese texts
stand there are dark text pixels, and each slider's tick marks are drawn
right under its own groove.
"""
import struct
import sys
import zlib

import numpy

WIDTH, HEIGHT = 261, 338

# Where the Japanese texts are drawn (x, y, width, height), inside the frames
# of their controls: the captions of the buttons and the memo's message.
JAPANESE_TEXTS = {
    "読み込み (Button2)": (12, 12, 73, 17),
    "デバイス選択 (Button3)": (108, 12, 75, 17),
    "コンフィグ (Button6)": (196, 12, 57, 17),
    "リストに追加 (Button1)": (12, 44, 67, 17),
    "DLS追加 (Button5)": (92, 76, 49, 17),
    "the device message (Memo1)": (12, 108, 225, 30),
}

# Columns of the three sliders left of their handles (Volume's sits at the
# right end, Tempo's and Pitch's in the middle), and the rows below the memo.
SLIDER_COLUMNS = (52, 131)
SLIDERS_TOP = 216
SLIDERS = 3
# A handle reaches 7 rows under its groove; the tick marks start just below
# it. Farther down they stand against the next slider's groove.
MOST_ROWS_FROM_GROOVE_TO_TICKS = 12


def read_png(path):
    """The picture as an array of rows x columns x RGB (8-bit, not interlaced)."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    position, chunks, header = 8, [], None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        sys.exit(f"{path}: unexpected PNG layout (depth {depth}, colour type {colour}, interlace {interlace})")
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows = numpy.zeros((height, stride), dtype=numpy.int32)
    previous = numpy.zeros(stride, dtype=numpy.int32)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = numpy.frombuffer(raw, dtype=numpy.uint8, count=stride, offset=start + 1).astype(numpy.int32)
        if kind == 0:
            row = line
        elif kind == 2:
            row = (line + previous) & 0xFF
        else:
            # Sub, Average and Paeth depend on the pixel to the left.
            row = numpy.zeros(stride, dtype=numpy.int32)
            for x in range(stride):
                left = row[x - channels] if x >= channels else 0
                up = previous[x]
                upper_left = previous[x - channels] if x >= channels else 0
                if kind == 1:
                    predictor = left
                elif kind == 3:
                    predictor = (left + up) // 2
                elif kind == 4:
                    estimate = left + up - upper_left
                    distances = (abs(estimate - left), abs(estimate - up), abs(estimate - upper_left))
                    predictor = (left, up, upper_left)[distances.index(min(distances))]
                else:
                    sys.exit(f"{path}: unknown row filter {kind}")
                row[x] = (line[x] + predictor) & 0xFF
        rows[y] = row
        previous = row
    return rows.reshape(height, width, channels)[:, :, :3]


def slider_bands(picture, background):
    """Runs of rows in the sliders' columns: ("groove", first, last) where
    nearly every pixel is drawn, ("ticks", first, last) where a few are."""
    left, right = SLIDER_COLUMNS
    drawn = numpy.any(picture[SLIDERS_TOP:, left:right] != background, axis=2).sum(axis=1)
    width = right - left
    bands = []
    for offset, count in enumerate(drawn):
        kind = "groove" if count >= 0.9 * width else "ticks" if 0 < count <= 0.5 * width else None
        row = SLIDERS_TOP + offset
        if kind and bands and bands[-1][0] == kind and bands[-1][2] == row - 1:
            bands[-1][2] = row
        elif kind:
            bands.append([kind, row, row])
    return bands


def tick_failures(picture, background):
    bands = slider_bands(picture, background)
    grooves = [band for band in bands if band[0] == "groove"]
    if len(grooves) != SLIDERS:
        return [f"{len(grooves)} slider grooves, expected {SLIDERS}: {bands}"]
    failures = []
    for number, groove in enumerate(grooves, 1):
        following = bands[bands.index(groove) + 1:]
        ticks = following[0] if following and following[0][0] == "ticks" else None
        if ticks is None:
            failures.append(f"slider {number}: no tick marks under its groove (rows {groove[1]}-{groove[2]})")
        elif ticks[1] - groove[2] - 1 > MOST_ROWS_FROM_GROOVE_TO_TICKS:
            failures.append(f"slider {number}: tick marks {ticks[1] - groove[2] - 1} rows under its groove "
                            f"(rows {groove[1]}-{groove[2]}, ticks {ticks[1]}-{ticks[2]}), "
                            f"at most {MOST_ROWS_FROM_GROOVE_TO_TICKS}")
    return failures


def main():
    path = sys.argv[1]
    picture = read_png(path)
    failures = []
    height, width = picture.shape[:2]
    if (width, height) != (WIDTH, HEIGHT):
        failures.append(f"size {width}x{height}, expected {WIDTH}x{HEIGHT}")

    colours = len(numpy.unique(picture.reshape(-1, 3), axis=0))
    if colours < 40:
        failures.append(f"only {colours} distinct colours")
    flat = picture.reshape(-1, 3)
    values, counts = numpy.unique(flat, axis=0, return_counts=True)
    background = values[counts.argmax()]
    others = numpy.count_nonzero(numpy.any(flat != background, axis=1)) / len(flat)
    if others < 0.2:
        failures.append(f"only {others:.0%} of the pixels differ from the background")

    luminance = picture @ numpy.array([0.299, 0.587, 0.114])
    for text, (x, y, w, h) in JAPANESE_TEXTS.items():
        region = luminance[y:y + h, x:x + w]
        dark = region < 100
        columns = numpy.count_nonzero(dark.any(axis=0))
        if numpy.count_nonzero(dark) < 20 or columns < w // 3:
            failures.append(f"{text}: {numpy.count_nonzero(dark)} dark pixels in {columns} columns")

    failures += tick_failures(picture, background)

    for failure in failures:
        print(f"{path}: {failure}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"{path}: {width}x{height}, {colours} colours, Japanese texts drawn, tick marks under their grooves")


if __name__ == "__main__":
    main()
