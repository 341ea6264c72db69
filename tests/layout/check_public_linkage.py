#!/usr/bin/env python3
"""check_public_linkage.py SOURCE_DIR BUILD_DIR GENERATOR MAKE_PROGRAM PROGRAM BINARY NEEDED SOURCES

Checks that a program of ours stands on the libraries' public interfaces
only, as a host of the installed libraries would:

- its link line (the build's own command: ninja's, or the Makefiles'
  link.txt) has none of the internal libraries (Tessaloop3Core,
  Tessaloop3Internals, TessaloopHostCore, or the object libraries beneath);
- the binary defines nothing of the library's namespace (Tessaloop::), so
  none of the internals came in some other way;
- it needs each shared library NEEDED names (comma-separated sonames);
- no source in SOURCES (comma-separated folders under SOURCE_DIR) includes
  an internal header: one of a library folder (api/, base/, ..., host/) or
  one found under library/ by its name alone, except the public headers.

Exits 1 with every problem found.
"""
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import LAYERS  # noqa: E402  (the library's folders)

PUBLIC_HEADERS = {"tessaloop3.h", "tessaloop/tessaloop.h", "tessaloop/tessaloop.hpp"}
INTERNAL_LIBRARIES = ["Tessaloop3Core", "Tessaloop3Internals", "TessaloopHostCore", "tessaloop3_objects",
                      "tessaloop3_exports", "tessaloop_host_objects"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".cc")


def link_line(build, generator, make_program, binary):
    """The command that links `binary`, as the build runs it."""
    relative = os.path.relpath(binary, build)
    if generator == "Ninja":
        commands = subprocess.run([make_program, "-C", build, "-t", "commands", relative], check=True,
                                  capture_output=True, text=True).stdout.splitlines()
        return commands[-1]
    if "Makefiles" in generator:
        name = os.path.basename(binary)
        for base, _, files in os.walk(build):
            if base.endswith(os.path.join("CMakeFiles", name + ".dir")) and "link.txt" in files:
                return open(os.path.join(base, "link.txt")).read()
    raise SystemExit(f"cannot find the link line of {relative} for the generator {generator}")


def internal_libraries_linked(line):
    linked = []
    for word in shlex.split(line):
        name = os.path.basename(word)
        for library in INTERNAL_LIBRARIES:
            if name in (f"lib{library}.a", f"-l{library}") or f"/{library}.dir/" in word:
                linked.append(f"{library} ({word})")
    return linked


def internal_symbols(binary):
    symbols = subprocess.run(["nm", "-C", "--defined-only", binary], check=True, capture_output=True,
                             text=True).stdout.splitlines()
    return [symbol.split(" ", 2)[-1] for symbol in symbols if "Tessaloop::" in symbol]


def needed(binary):
    dynamic = subprocess.run(["readelf", "-d", binary], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def inside(path, folders):
    return any(path.startswith(os.path.realpath(folder) + os.sep) for folder in folders)


def internal_includes(root, folders):
    """(source, header) for each include of an internal header."""
    library = os.path.join(root, "library")
    library_files = set()
    for base, _, files in os.walk(library):
        library_files.update(os.path.relpath(os.path.join(base, name), library) for name in files)
    own_folders = [os.path.join(root, folder) for folder in folders]
    found = []
    for folder in own_folders:
        for base, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                source = os.path.join(base, name)
                for header in INCLUDE.findall(open(source, encoding="utf-8", errors="replace").read()):
                    if header in PUBLIC_HEADERS:
                        continue
                    places = [os.path.realpath(os.path.join(place, header)) for place in [base] + own_folders]
                    places = [place for place in places if os.path.isfile(place)]
                    if places and all(inside(place, own_folders) for place in places):
                        continue  # the program's own
                    head = header.split("/", 1)[0]
                    by_place = any(inside(place, [library]) for place in places)
                    by_folder = "/" in header and head in LAYERS
                    by_name = any(path == header or path.endswith("/" + header) for path in library_files)
                    if by_place or by_folder or by_name:
                        found.append((os.path.relpath(source, root), header))
    return found


def main(root, build, generator, make_program, program, binary, needed_list, sources):
    problems = []
    for library in internal_libraries_linked(link_line(build, generator, make_program, binary)):
        problems.append(f"{program} links the internal library {library}")
    symbols = internal_symbols(binary)
    if symbols:
        problems.append(f"{program} defines {len(symbols)} symbols of the internals, such as {symbols[0]}")
    has = needed(binary)
    for soname in needed_list.split(","):
        if soname not in has:
            problems.append(f"{program} does not need {soname} (it needs {', '.join(has)})")
    for source, header in internal_includes(root, sources.split(",")):
        problems.append(f"{source} includes the internal header {header}")
    for problem in problems:
        print("error: " + problem, file=sys.stderr)
    if not problems:
        print(f"{program}: public interfaces only")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
