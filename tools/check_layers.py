#!/usr/bin/env python3
"""Checks that every include under src/ points down the layer chain.

The layers, lowest first, are the folders of src/:
    base <- workspace <- accounts <- import <- commands <- host <- main
A file may include headers of its own folder and of folders below it, never
above. Only the host's GTK glue, its files named gtk_*, may include GTK, GLib
or WebKit. A folder that is not in the chain is an error too, so a new folder
has to be given its place here.

Usage: check_layers.py SRC_DIR        prints each wrong include, exits 1 if any
       check_layers.py --self-test SRC_DIR
                                      plants an upward include and a GTK
                                      include outside the GTK glue in a copy
                                      of SRC_DIR and fails unless the check
                                      catches both
"""
import pathlib
import re
import shutil
import sys
import tempfile

LAYERS = ["base", "workspace", "accounts", "import", "commands", "host", "main"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}
PLATFORM_PREFIXES = ("gtk/", "gdk/", "glib", "gio/", "webkit", "jsc/", "libsoup")
QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>')


def is_gtk_glue(path: pathlib.Path, own: str) -> bool:
    return own == "host" and path.name.startswith("gtk_")


def problems(src: pathlib.Path):
    found = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in RANK:
            found.append(f"{folder.relative_to(src)}: folder has no place in the layer chain")
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc", ".inc") or not path.is_file():
            continue
        own = path.relative_to(src).parts[0]
        if own not in RANK:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"{path.relative_to(src)}:{number}"
            quoted = QUOTED.match(line)
            if quoted:
                target = quoted.group(1)
                if "/" not in target:
                    if not (path.parent / target).exists():
                        found.append(f"{where}: includes \"{target}\", which is not beside it")
                    continue
                layer = target.split("/", 1)[0]
                if layer not in RANK:
                    found.append(f"{where}: includes \"{target}\" from outside the layers")
                elif RANK[layer] > RANK[own]:
                    found.append(f"{where}: {own} includes \"{target}\" from {layer}, a layer above it")
                continue
            angled = ANGLED.match(line)
            if angled and not is_gtk_glue(path, own) and angled.group(1).startswith(PLATFORM_PREFIXES):
                found.append(f"{where}: includes <{angled.group(1)}>; only the host's gtk_* files may use GTK and WebKit")
    return found


def self_test(src: pathlib.Path) -> int:
    if problems(src):
        print("self-test: the tree is not clean to begin with", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        copy = pathlib.Path(scratch) / "src"
        shutil.copytree(src, copy)
        planted = copy / "base" / "planted_upward.h"
        planted.write_text('#pragma once\n#include "commands/dispatcher.h"\n', encoding="utf-8")
        (copy / "host" / "planted_platform.h").write_text('#pragma once\n#include <gtk/gtk.h>\n', encoding="utf-8")
        caught = problems(copy)
        if not any("planted_upward.h" in p for p in caught):
            print("self-test: an upward include from base went unnoticed", file=sys.stderr)
            return 1
        if not any("planted_platform.h" in p for p in caught):
            print("self-test: a GTK include outside the host's GTK glue went unnoticed", file=sys.stderr)
            return 1
    print("self-test: the planted upward include and GTK include were caught")
    return 0


def main(argv) -> int:
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(pathlib.Path(argv[2]))
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = problems(pathlib.Path(argv[1]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) point up the layer chain", file=sys.stderr)
        return 1
    print("every include points down the layer chain")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
