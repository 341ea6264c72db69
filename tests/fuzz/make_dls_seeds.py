#!/usr/bin/python3
"""Writes DLS collections for the collection fuzzer: bank8.dls changed in one
thing each (a wave's format or samples, down to sizes of nothing; the wave
pool's name; regions without wave links; GigaSampler chunks; a longer
articulation header; a list too short for its kind), every RIFF and LIST
size and the pool table's offsets made right again, so that the file is
otherwise sound. The fuzzer cannot find the tags and sizes that matter on
its own: libinstpatch, which compares them, is not instrumented.

make_dls_seeds.py BANK8_DLS FOLDER [WAVE]: one file per variant in FOLDER, on
the wave WAVE of the pool (0 when not given).
"""

import os
import struct
import sys

LIST_TAGS = (b"RIFF", b"LIST")


class Chunk:
    """A chunk: a tag and its body, or for RIFF and LIST a kind and children."""

    def __init__(self, tag, body=b"", kind=None, children=None):
        self.tag = tag
        self.body = body
        self.kind = kind
        self.children = children if children is not None else []

    def is_list(self):
        return self.tag in LIST_TAGS

    def bytes(self):
        if self.is_list():
            body = self.kind + b"".join(child.bytes() for child in self.children)
        else:
            body = self.body
        pad = b"\0" if len(body) % 2 else b""
        return self.tag + struct.pack("<I", len(body)) + body + pad


def parse(data, begin, end):
    chunks = []
    at = begin
    while at + 8 <= end:
        tag = data[at:at + 4]
        size = struct.unpack_from("<I", data, at + 4)[0]
        body_end = at + 8 + size
        if tag in LIST_TAGS:
            chunks.append(Chunk(tag, kind=data[at + 8:at + 12], children=parse(data, at + 12, body_end)))
        else:
            chunks.append(Chunk(tag, body=data[at + 8:body_end]))
        at = body_end + (size & 1)
    return chunks


def find(chunks, tag, kind=None):
    return [c for c in chunks if c.tag == tag and (kind is None or c.kind == kind)]


def pool_of(riff):
    """The wave pool: "wvpl", or "dwpl" as some DLS1 files name it."""
    return [c for c in riff.children if c.tag == b"LIST" and c.kind in (b"wvpl", b"dwpl")][0]


def wave_offsets(pool):
    offsets = []
    at = 0
    for wave in pool.children:
        offsets.append(at)
        at += len(wave.bytes())
    return offsets


def serialize(riff, old_offsets):
    """The file's bytes, the pool table's entries (if there is a table) set to
    where their waves now start: each keeps naming the same wave."""
    for table in find(riff.children, b"ptbl"):
        header_size, count = struct.unpack_from("<II", table.body, 0)
        old = struct.unpack_from("<%dI" % count, table.body, header_size)
        offsets = wave_offsets(pool_of(riff))
        entries = [offsets[old_offsets.index(entry)] for entry in old]
        table.body = table.body[:header_size] + struct.pack("<%dI" % count, *entries)
    return riff.bytes()


def wave_chunk(wave, tag):
    return find(wave.children, tag)[0]


def set_format(wave, **fields):
    """Changes fields of the wave's WAVEFORMATEX: channels, rate, bytes per
    second, block align, bits."""
    fmt = wave_chunk(wave, b"fmt ")
    names = ["format", "channels", "rate", "per_second", "block_align", "bits"]
    values = dict(zip(names, struct.unpack_from("<HHIIHH", fmt.body, 0)))
    values.update(fields)
    fmt.body = struct.pack("<HHIIHH", *(values[name] for name in names)) + fmt.body[16:]


def set_data(wave, size):
    data = wave_chunk(wave, b"data")
    data.body = (data.body * (size // max(len(data.body), 1) + 1))[:size]


def walk(chunks):
    for chunk in chunks:
        yield chunk
        yield from walk(chunk.children)


def rename_all(riff, tag, new_tag):
    for chunk in walk(riff.children):
        if chunk.tag == tag:
            chunk.tag = new_tag


def wave_variants():
    """Changes to one wave: each variant's name and what it does."""
    yield "empty-data", lambda w: set_data(w, 0)
    yield "data-of-one-byte", lambda w: set_data(w, 1)
    yield "data-of-three-bytes-stereo", lambda w: (set_format(w, channels=2, block_align=4, per_second=176400),
                                                   set_data(w, 3))
    yield "data-of-odd-size", lambda w: set_data(w, 101)
    yield "format-empty", lambda w: setattr(wave_chunk(w, b"fmt "), "body", b"")
    yield "format-without-bits", lambda w: setattr(wave_chunk(w, b"fmt "), "body", wave_chunk(w, b"fmt ").body[:14])
    yield "no-channels", lambda w: set_format(w, channels=0)
    yield "three-channels", lambda w: set_format(w, channels=3)
    yield "no-block-align", lambda w: set_format(w, block_align=0)
    yield "no-bytes-per-second", lambda w: set_format(w, per_second=0)
    yield "rate-zero", lambda w: set_format(w, rate=0, per_second=0)
    yield "rate-huge", lambda w: set_format(w, rate=0xFFFFFFFF)
    yield "bits-zero", lambda w: set_format(w, bits=0)
    yield "bits-eight", lambda w: set_format(w, bits=8, block_align=1, per_second=44100)
    yield "bits-twenty-four", lambda w: set_format(w, bits=24, block_align=3, per_second=132300)
    yield "empty-data-after-samples", lambda w: w.children.append(Chunk(b"data"))
    yield "samples-after-empty-data", lambda w: w.children.insert(
        w.children.index(wave_chunk(w, b"data")), Chunk(b"data"))


def file_variants(wave_index):
    """Changes to the whole file."""
    for name, change in wave_variants():
        yield "wave-" + name, lambda riff, change=change: change(pool_of(riff).children[wave_index])
    yield "pool-named-dwpl", lambda riff: setattr(pool_of(riff), "kind", b"dwpl")
    yield "pool-named-dwpl-empty-data", lambda riff: (setattr(pool_of(riff), "kind", b"dwpl"),
                                                      set_data(pool_of(riff).children[wave_index], 0))
    yield "region-without-link", lambda riff: setattr(next(c for c in walk(riff.children) if c.tag == b"wlnk"),
                                                      "tag", b"JUNK")
    yield "no-table-no-links", lambda riff: (rename_all(riff, b"ptbl", b"JUNK"), rename_all(riff, b"wlnk", b"JUNK"))
    yield "no-table-no-links-dwpl", lambda riff: (rename_all(riff, b"ptbl", b"JUNK"),
                                                  rename_all(riff, b"wlnk", b"JUNK"),
                                                  setattr(pool_of(riff), "kind", b"dwpl"))
    yield "gigasampler-chunk-in-wave", lambda riff: pool_of(riff).children[wave_index].children.append(
        Chunk(b"3gix", b"\0" * 4))
    yield "gigasampler-list-first", lambda riff: riff.children.insert(0, Chunk(b"LIST", kind=b"3gri"))
    yield "articulation-header-longer", lambda riff: longer_header(riff, b"art2", 12)
    yield "articulation-header-longer-count-fits", lambda riff: longer_header(riff, b"art2", 12, wraps=False)
    yield "list-too-short-for-its-kind", lambda riff: pool_of(riff).children.extend(
        [Chunk(b"LIST", kind=b""), Chunk(b"wave", b"\0" * 4)])


def longer_header(riff, tag, entry_size, wraps=True):
    """The first such chunk with a header 4 bytes longer than the standard
    one, the count after it (where libinstpatch reads it) one that wraps in
    32 bits to the size of the chunk, or the true count."""
    chunk = next(c for c in walk(riff.children) if c.tag == tag)
    header_size, count = struct.unpack_from("<II", chunk.body, 0)
    entries = chunk.body[header_size:]
    size = header_size + 8 + len(entries)
    new_header = header_size + 4
    read_count = count
    if wraps:
        read_count = next(n for n in ((size - new_header + k * 2**32) // entry_size for k in range(1, entry_size + 1))
                          if (new_header + n * entry_size) % 2**32 == size)
    chunk.body = struct.pack("<III", new_header, count, 0) + struct.pack("<I", read_count) + entries


def main():
    source, folder = sys.argv[1], sys.argv[2]
    wave_index = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    with open(source, "rb") as f:
        data = f.read()
    os.makedirs(folder, exist_ok=True)
    for name, change in file_variants(wave_index):
        riff = parse(data, 0, len(data))[0]
        old_offsets = wave_offsets(pool_of(riff))
        change(riff)
        with open(os.path.join(folder, name + ".dls"), "wb") as out:
            out.write(serialize(riff, old_offsets))


if __name__ == "__main__":
    main()
