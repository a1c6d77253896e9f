#!/usr/bin/env python3
"""Prints the include cycles inside each of the given folders.

    tools/include_cycles.py [--root DIR] FOLDER...

A unit is a header together with the source files that implement it. A
source file implements the header it includes first, as every source here
includes its own header first (runtime/audio_out_linux.cpp implements
runtime/audio_out.h); a source whose first quoted include is no header of
the folder is a unit of its own. Unit A depends on unit B when a file of A
includes a file of B by a quoted path, either from the tree's root
("runtime/emulator.h") or relative to the including file. Only files of the
same folder (sub-folders included) count: each folder is checked on its own.

For every group of units that reach each other it prints the units and one
cycle through them, with the include that makes each step. The exit status
is 0 when no folder has a cycle, 1 when one has, 2 for a folder that does
not exist.
"""

import argparse
import os
import re
import sys
from collections import deque

HEADER_SUFFIXES = (".h", ".hpp", ".inc")
FILE_SUFFIXES = HEADER_SUFFIXES + (".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def unit_name(path):
    return os.path.splitext(path)[0]


def files_of(root, folder):
    found = []
    for directory, _, names in os.walk(os.path.join(root, folder)):
        for name in names:
            if name.endswith(FILE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def includes_of(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
        for line in text:
            match = INCLUDE.match(line)
            if match:
                yield match.group(1)


def resolved_includes(root, path, files):
    """Each quoted include of `path`, in order: the file of `files` it names,
    or None for a file outside them."""
    here = os.path.dirname(path)
    for name in includes_of(root, path):
        found = None
        for candidate in (os.path.normpath(name), os.path.normpath(os.path.join(here, name))):
            if candidate in files:
                found = candidate
                break
        yield found


def dependency_graph(root, folder):
    """Unit -> {unit it depends on: (including file, included file)}."""
    files = set(files_of(root, folder))
    includes = {path: list(resolved_includes(root, path, files)) for path in sorted(files)}
    unit_of = {}
    for path in sorted(files):
        first = includes[path][0] if includes[path] else None
        implements = (not path.endswith(HEADER_SUFFIXES) and first is not None and
                      first.endswith(HEADER_SUFFIXES))
        unit_of[path] = unit_name(first if implements else path)
    graph = {unit: {} for unit in unit_of.values()}
    for path in sorted(files):
        for included in includes[path]:
            if included is not None and unit_of[included] != unit_of[path]:
                graph[unit_of[path]].setdefault(unit_of[included], (path, included))
    return graph


def strongly_connected(graph):
    """Groups of two or more units that all reach each other (Tarjan)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    for start in sorted(graph):
        if start in index:
            continue
        # Iterative, so a long include chain cannot exhaust the recursion.
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, targets = work[-1]
            advanced = False
            for target in targets:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(graph[target]))))
                    advanced = True
                    break
                if target in on_stack:
                    low[unit] = min(low[unit], index[target])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[unit])
            if low[unit] == index[unit]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == unit:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return sorted(groups)


def shortest_cycle(graph, group):
    """The shortest way from the group's first unit back to itself."""
    members = set(group)
    first = group[0]
    came_from = {}
    queue = deque([first])
    while queue:
        unit = queue.popleft()
        for target in sorted(graph[unit]):
            if target not in members or target in came_from:
                continue
            came_from[target] = unit
            if target == first:
                path = [first]
                while True:
                    path.append(came_from[path[-1]])
                    if path[-1] == first:
                        return list(reversed(path))
            queue.append(target)
    return [first]


def main():
    parser = argparse.ArgumentParser(description="Prints the include cycles inside folders.")
    parser.add_argument("--root", default=".", help="the tree's root (default: here)")
    parser.add_argument("folders", nargs="+", help="folders of the tree, such as runtime")
    args = parser.parse_args()

    found = False
    for folder in args.folders:
        if not os.path.isdir(os.path.join(args.root, folder)):
            print(f"{folder}: no such folder under {args.root}", file=sys.stderr)
            return 2
        graph = dependency_graph(args.root, folder)
        groups = strongly_connected(graph)
        for group in groups:
            found = True
            print(f"{folder}: {len(group)} units include each other: {' '.join(group)}")
            cycle = shortest_cycle(graph, group)
            for unit, target in zip(cycle, cycle[1:]):
                including, included = graph[unit][target]
                print(f"  {including} includes {included}")
        if not groups:
            print(f"{folder}: no include cycles")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
