#!/usr/bin/env python3
"""The core's units may use each other only one way round.

A unit is a header and its source (core/X.h, core/X.cpp); the settings and
file loaders (core/Ini*.h, core/Inifile*.cpp) are the one unit Inifile. A
unit uses another when one of its files includes a header of the other.
Prints each circle found and exits 1; silent with 0 when there is none.
Usage: check-core-includes.py [SOURCE_DIR]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"core/([^"]+)\.h"', re.M)


def unit_of(stem):
    return "Inifile" if stem.startswith("Ini") else stem


def graph(core_dir):
    uses = {}
    for name in sorted(os.listdir(core_dir)):
        stem, ext = os.path.splitext(name)
        if ext not in (".h", ".cpp"):
            continue
        unit = unit_of(stem)
        with open(os.path.join(core_dir, name), encoding="utf-8") as f:
            text = f.read()
        targets = uses.setdefault(unit, set())
        for included in INCLUDE.findall(text):
            other = unit_of(included)
            if other != unit:
                targets.add(other)
    return uses


def circles(uses):
    """Each strongly connected group of more than one unit, as a path."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(u):
        index[u] = low[u] = len(index)
        stack.append(u)
        on_stack.add(u)
        for v in sorted(uses.get(u, ())):
            if v not in index:
                visit(v)
                low[u] = min(low[u], low[v])
            elif v in on_stack:
                low[u] = min(low[u], index[v])
        if low[u] == index[u]:
            group = []
            while True:
                v = stack.pop()
                on_stack.discard(v)
                group.append(v)
                if v == u:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for u in sorted(uses):
        if u not in index:
            visit(u)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    uses = graph(os.path.join(root, "core"))
    bad = circles(uses)
    for group in bad:
        members = set(group)
        edges = ", ".join(f"{u} -> {v}" for u in group for v in sorted(uses[u]) if v in members)
        print(f"circle between {' '.join(group)}: {edges}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
