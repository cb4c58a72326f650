#!/usr/bin/env python3
"""Checks how the folders under src/ include each other.

Only src/main.cpp and src/framework/ may include src/shell/, and no folders may reach each
other through their includes (no cycle of any length). Prints every include that breaks a rule
and exits 1; exits 0 when the tree keeps both.

usage: include_layers.py SRC_DIR
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')
MAY_INCLUDE_SHELL = {"main", "framework"}


def include_edges(src):
    """{(from folder, to folder): [file, ...]} for every include of another folder."""
    edges = {}
    for root, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            folder = rel.split(os.sep)[0] if os.sep in rel else os.path.splitext(rel)[0]
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if m and m.group(1) != folder:
                        edges.setdefault((folder, m.group(1)), []).append(rel)
    return edges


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
    edges = include_edges(sys.argv[1])
    problems = []
    for (a, b), files in sorted(edges.items()):
        if b == "shell" and a not in MAY_INCLUDE_SHELL:
            problems += [f"{f} includes shell/ (only main.cpp and framework/ may)" for f in files]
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
