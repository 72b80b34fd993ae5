#!/usr/bin/env python3
"""Finds include cycles between the modules of a source tree.

A module is a header and its source file (x.h with x.cpp); module A depends on module B when a
file of A includes B's header with #include "...". Every group of modules that depend on each
other round a loop is printed, and the exit status is 1 when there is one.

    scripts/include-cycles.py Lumigrid
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            stem, ext = os.path.splitext(name)
            if ext in (".h", ".cpp"):
                rel = os.path.relpath(os.path.join(folder, stem), root)
                found.setdefault(rel, []).append(os.path.normpath(os.path.join(folder, name)))
    return found


def graph(root):
    mods = modules(root)
    edges = {m: set() for m in mods}
    for mod, files in mods.items():
        for path in files:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                # "folder/file.h" from the tree's root, or "file.h" beside the includer.
                for base in (root, os.path.dirname(path)):
                    header = os.path.normpath(os.path.join(base, target))
                    rel = os.path.relpath(os.path.splitext(header)[0], root)
                    if rel in mods and header in mods[rel]:
                        if rel != mod:
                            edges[mod].add(rel)
                        break
    return edges


def cycles(edges):
    """Tarjan's strongly connected components of more than one module."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    roots = sys.argv[1:] or ["Lumigrid"]
    bad = False
    for root in roots:
        edges = graph(root)
        found = cycles(edges)
        for group in found:
            print("%s: include cycle among %s" % (root, ", ".join(group)))
        if not found:
            print("%s: %d modules, no include cycle" % (root, len(edges)))
        bad = bad or bool(found)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
