#!/usr/bin/env python3
"""Prints every include by which a folder reaches into a folder it must not.

    tools/layer_includes.py [--root DIR] FOLDER FORBIDDEN...

Every source and header under FOLDER (sub-folders included) is read; a
quoted or angled include whose path begins with one of the FORBIDDEN
folders ("machine" forbids "machine/opm.h") is printed as file:line and the
include. The exit status is 0 when there is none, 1 when there is one, 2
for a folder that does not exist.
"""

import argparse
import os
import re
import sys

FILE_SUFFIXES = (".h", ".hpp", ".inc", ".c", ".cc", ".cpp", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')


def offending_includes(root, folder, forbidden):
    prefixes = tuple(f.rstrip("/") + "/" for f in forbidden)
    found = []
    for directory, _, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if not name.endswith(FILE_SUFFIXES):
                continue
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8", errors="replace") as file:
                for number, line in enumerate(file, 1):
                    match = INCLUDE.match(line)
                    if match and match.group(1).startswith(prefixes):
                        found.append((os.path.relpath(path, root), number, match.group(1)))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=".")
    parser.add_argument("folder")
    parser.add_argument("forbidden", nargs="+")
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.root, args.folder)):
        print(f"no folder {args.folder}", file=sys.stderr)
        return 2
    found = offending_includes(args.root, args.folder, args.forbidden)
    for path, number, include in found:
        print(f"{path}:{number}: includes {include}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
