#!/usr/bin/env python3
"""Fails when the #include lines make a cycle between folders.

A folder is the nearest directory holding a CMakeLists.txt (one target per folder), so a detail/
helper counts with the folder above it. Includes are read as written from the tree's root
("server/model/error.h"); one that names no file in the tree (system or generated headers) is
left out. Prints each cycle with one include line per step, and exits 1 when there is any.

With --layers "A>B>C,D" (repeatable), an include from a folder at or under a lower layer into
one at or under a higher layer of the same chain fails too, even with no include back; folders of
one layer (and those beneath it) may include each other as long as they make no cycle.

usage: include_cycles.py ROOT [--layers CHAIN ...] [FOLDER ...]
       (only files under the given folders are read)
"""

import os
import re
import sys

SOURCE_ENDINGS = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def skipped(name):
    return name.startswith(".") or name.startswith("build") or name == "__pycache__"


def source_files(root, tops):
    for top in tops:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if not skipped(d))
            for name in sorted(filenames):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def folder_of(root, path, cache):
    """The nearest directory above path that holds a CMakeLists.txt, relative to root."""
    directory = os.path.dirname(path)
    if directory in cache:
        return cache[directory]
    probe = directory
    while probe and not os.path.isfile(os.path.join(root, probe, "CMakeLists.txt")):
        probe = os.path.dirname(probe)
    cache[directory] = probe or "."
    return cache[directory]


def include_edges(root, tops):
    """{folder: {included folder: "file:line"}}, one example line per pair."""
    edges, cache = {}, {}
    for path in source_files(root, tops):
        here = folder_of(root, path, cache)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or not os.path.isfile(os.path.join(root, m.group(1))):
                    continue
                there = folder_of(root, m.group(1), cache)
                if there != here:
                    edges.setdefault(here, {}).setdefault(there, f"{path}:{number}")
    return edges


def strong_components(edges):
    """Tarjan's algorithm, iterative so that deep trees cannot overflow the stack."""
    nodes = sorted(set(edges) | {t for ts in edges.values() for t in ts})
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is None:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    component = []
                    while True:
                        top = stack.pop()
                        on_stack.discard(top)
                        component.append(top)
                        if top == node:
                            break
                    if len(component) > 1:
                        found.append(sorted(component))
            elif child not in index:
                index[child] = low[child] = len(index)
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(edges.get(child, {})))))
            elif child in on_stack:
                low[node] = min(low[node], index[child])
    return found


def one_cycle(edges, component):
    """A shortest way round from the component's first folder back to itself, inside it."""
    members = set(component)
    start = component[0]
    previous, frontier = {start: None}, [start]
    while frontier:
        following = []
        for node in frontier:
            for child in sorted(edges.get(node, {})):
                if child == start:
                    path = [node]
                    while previous[path[-1]] is not None:
                        path.append(previous[path[-1]])
                    return list(reversed(path)) + [start]
                if child in members and child not in previous:
                    previous[child] = node
                    following.append(child)
        frontier = following
    return [start]


def layer_of(chain, folder):
    """The index of the layer of chain that holds folder (top first), or None."""
    for number, layer in enumerate(chain):
        if any(folder == top or folder.startswith(top + "/") for top in layer):
            return number
    return None


def layer_breaches(edges, chains):
    """[(folder, included folder, "file:line")] for each include up a chain."""
    found = []
    for chain in chains:
        for here in sorted(edges):
            below = layer_of(chain, here)
            for there, where in sorted(edges[here].items()):
                above = layer_of(chain, there)
                if below is not None and above is not None and above < below:
                    found.append((here, there, where))
    return found


def parse(args):
    """(root, chains, tops) or None when the words are off."""
    chains, rest = [], []
    while args:
        word = args.pop(0)
        if word == "--layers":
            if not args:
                return None
            chains.append([layer.split(",") for layer in args.pop(0).split(">")])
        else:
            rest.append(word)
    if not rest:
        return None
    return rest[0], chains, rest[1:] or ["."]


def main(argv):
    parsed = parse(list(argv[1:]))
    if parsed is None:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, chains, tops = parsed
    edges = include_edges(root, tops)
    components = strong_components(edges)
    for component in components:
        print(f"include cycle between {', '.join(component)}:")
        cycle = one_cycle(edges, component)
        for a, b in zip(cycle, cycle[1:]):
            print(f"  {a} -> {b}  ({edges[a][b]})")
    breaches = layer_breaches(edges, chains)
    for here, there, where in breaches:
        print(f"include up the layers: {here} -> {there}  ({where})")
    return 1 if components or breaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
