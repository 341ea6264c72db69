"""Prints the side-by-side table from the peers' result lines (run.sh)."""

import sys

READERS = ["tessaloop", "midi-file", "portsmf", "libsmf", "mido"]
CORPORA = {
    "A": "A: {files} songs of openttd-openmsx and planetblupi-music-midi, {mb:.2f} MB, {events:,} events",
    "B": "B: one generated song of 16 tracks, {mb:.2f} MB, {events:,} events",
}


def rate(row, clock):
    return int(row["bytes"]) / 1e6 / float(row[clock + "_seconds"])


def main():
    with open(sys.argv[1]) as f:
        rows = [dict(pair.split("=", 1) for pair in line.split()) for line in f if line.strip()]
    lines = ["| Corpus | Reader | MB/s (CPU) | MB/s (wall) | M events/s (CPU) | Peak RSS (MB) "
             "| x fastest peer (CPU) | x fastest peer (wall) |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    heads = []
    notes = []
    for corpus in sorted({row["corpus"] for row in rows}):
        found = {row["peer"]: row for row in rows if row["corpus"] == corpus}
        # Events per second count the events of the songs' tracks as mido
        # reads them (end of track included), the same number for every reader.
        reference = found.get("mido") or found.get("midi-file")
        events = int(reference["events"]) if reference else 0
        any_row = next(iter(found.values()))
        heads.append(CORPORA[corpus].format(files=any_row["files"], mb=int(any_row["bytes"]) / 1e6, events=events))
        fastest = {clock: max((rate(found[name], clock) for name in READERS[1:] if name in found), default=0.0)
                   for clock in ("cpu", "wall")}
        for name in READERS + ["memory-scan"]:
            if name not in found:
                continue
            row = found[name]
            label = "memory scan (bound)" if name == "memory-scan" else name
            ratios = [f"{rate(row, clock) / fastest[clock]:.2f}" if fastest[clock] else "-" for clock in ("cpu", "wall")]
            lines.append(f"| {corpus} | {label} | {rate(row, 'cpu'):,.1f} | {rate(row, 'wall'):,.1f} | "
                         f"{events / float(row['cpu_seconds']) / 1e6:,.2f} | {int(row['rss_kb']) / 1024:,.1f} | "
                         f"{ratios[0]} | {ratios[1]} |")
            if name != "memory-scan":
                notes.append(f"{corpus} {name}: read {row['parsed']} of {row['files']} files, "
                             f"{int(row['events']):,} events by its own count; median of {row['passes']} passes")
    print("\n".join(heads + [""] + lines + [""] + notes))


if __name__ == "__main__":
    main()
