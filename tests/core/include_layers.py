#!/usr/bin/env python3
"""Checks how the folders under src/ include each other.

The folders stand in layers, lowest first:

    platform <- support <- app <- the subsystems <- shell <- framework <- main (src/main.cpp)

where the subsystems are context, settings, outputs, converter, bootstrap and batch. A folder
includes only its own folder and the layers below its own; the subsystems share one layer, so one
may include another, but no two folders may reach each other through their includes (no cycle of
any length). An include that climbs out of its folder ("..") or names a folder with no layer, and
a file or folder under src/ with no layer, are reported too.

Prints every include that breaks a rule and exits 1; exits 0 when the tree keeps them all.

usage: include_layers.py SRC_DIR
"""

import os
import re
import sys

LAYERS = [
    ["platform"],
    ["support"],
    ["app"],
    ["context", "settings", "outputs", "converter", "bootstrap", "batch"],
    ["shell"],
    ["framework"],
    ["main"],
]
LAYER = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(rel):
    """The folder a file under src/ belongs to; a file at the top stands for itself."""
    return rel.split(os.sep)[0] if os.sep in rel else os.path.splitext(rel)[0]


def read_includes(src):
    """(edges, problems): {(from folder, to folder): [file, ...]} for every include of another
    folder, and the includes and files that stand in no layer."""
    edges, problems = {}, []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            folder = folder_of(rel)
            if folder not in LAYER:
                problems.append(f"{rel} is in no layer ({folder} is not among the folders)")
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    bracket, target = m.groups()
                    parts = target.split("/")
                    if ".." in parts:
                        problems.append(f"{rel} includes {target} (a path out of its folder)")
                        continue
                    if len(parts) == 1:
                        continue  # beside the including file, or a library header
                    to = parts[0]
                    if to not in LAYER:
                        if bracket == '"':
                            problems.append(f"{rel} includes {target} (no folder of src/)")
                        continue  # <...>: a library header
                    if to != folder:
                        edges.setdefault((folder, to), []).append(rel)
    return edges, problems


def cycles(edges):
    """The groups of two or more folders that reach each other (strongly connected parts)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.add(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(group)

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return groups


def main():
    edges, problems = read_includes(sys.argv[1])
    for (a, b), files in sorted(edges.items()):
        if a in LAYER and LAYER[b] > LAYER[a]:
            problems += [f"{f} includes {b}/, a layer above {a}/" for f in files]
    for group in cycles(edges):
        problems.append("folders include each other: " + ", ".join(sorted(group)))
        for (a, b), files in sorted(edges.items()):
            if a in group and b in group:
                problems += [f"  {f} includes {b}/" for f in files]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
