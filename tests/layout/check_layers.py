#!/usr/bin/env python3
"""Checks that the folders of library/ depend on each other one way only.

Every folder has a layer; a source file may include headers of its own folder
and of folders in lower layers, never of its own layer's neighbours or above.
Prints the folder-level include graph; exits 1 on an include that points
sideways or up, on a relative include that leaves its folder, or on a folder
that is not in the table.
"""
import os
import re
import sys

# Lower numbers lie below. Folders on one layer do not include each other.
LAYERS = {
    "base": 0,      # result codes and MIDI numbers: the shared vocabulary
    "platform": 1,  # the operating system's seams
    "smf": 2,       # the document model
    "synth": 2,     # the built-in synthesizer
    "compile": 3,   # analysis, compilation, the documents of the slots
    "device": 3,    # output devices and the device list
    "player": 4,    # the playback engine and players
    "api": 5,       # the exports, the controller, the composition roots
    "host": 6,      # the host interface (libtessaloop): instances over the same parts
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(root):
    library = os.path.normpath(os.path.join(root, "library"))
    problems = []
    edges = {}
    for folder in sorted(os.listdir(library)):
        path = os.path.join(library, folder)
        if not os.path.isdir(path):
            continue
        if folder not in LAYERS:
            problems.append(f"library/{folder} has no layer in {os.path.basename(__file__)}")
            continue
        for base, _, files in os.walk(path):
            for name in files:
                if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                    continue
                source = os.path.join(base, name)
                text = open(source, encoding="utf-8", errors="replace").read()
                for included in INCLUDE.findall(text):
                    if included.startswith(".."):
                        target = os.path.normpath(os.path.join(base, included))
                        if not target.startswith(path + os.sep):
                            problems.append(f"{os.path.relpath(source, root)}: relative include {included} leaves its folder")
                        continue
                    head = included.split("/", 1)[0]
                    if "/" not in included or head not in LAYERS or head == folder:
                        continue
                    edges.setdefault(folder, set()).add(head)
                    if LAYERS[head] >= LAYERS[folder]:
                        problems.append(f"{os.path.relpath(source, root)}: {folder} (layer {LAYERS[folder]}) includes "
                                        f"{included} (layer {LAYERS[head]})")
    for folder in sorted(edges, key=lambda f: (-LAYERS[f], f)):
        print(f"{folder} -> {', '.join(sorted(edges[folder], key=lambda f: (-LAYERS[f], f)))}")
    for problem in problems:
        print("error: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
