#!/usr/bin/env python3
"""include_graph.py SOURCE_DIR

Builds the graph of folders that the project's own code includes from and
fails when

  (a) two folders include from each other, directly or through others (a
      cycle), or
  (b) a file under platform/ or common/ includes a file of a product folder
      (any top-level folder other than platform/ and common/).

Only code that ships is looked at: everything under tests/ and every test-only
library (a folder named testing/) is left out as an includer. Each
`#include "..."` (and Objective-C `#import "..."`) of a C, C++ or Objective-C
file is resolved to the file it names the way the compiler finds it: beside
the including file first, then through the include folders, which for shipped
code are folders of the tree outside tests/. A name that is not in the tree (a
system or generated header) is left out; a name found in more than one folder,
and not beside the including file, is an error: the check does not guess.
`#include <...>` names are looked up in the tree the same way (never beside
the includer), so that a project header cannot slip past in angle brackets.

A folder is a top-level folder of the tree, except under platform/, daemon/
and macho/, whose subfolders (platform/broker, daemon/core, macho/libstuff,
...) are folders of their own (the files at the top of macho/ are the folder
"macho"). Cycles are looked for twice: between those folders, and with all of
platform/ taken as one folder "platform".

Prints the graph (each folder and the folders it includes from) on success,
and the offending edges, each with the includes that make it, on failure.
"""

import os
import re
import sys

SOURCE_EXTENSIONS = (".c", ".h", ".cc", ".cpp", ".hpp", ".hh", ".ipp", ".inc", ".m", ".mm")
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*(?:"([^"]+)"|<([^>]+)>)')
SPLIT_FOLDERS = ("platform", "daemon", "macho")
NEUTRAL = ("platform", "common")
LEFT_OUT = ("tests", "testing")


def source_files(root):
    """Relative paths of the tree's non-test source files, build trees and
    hidden folders left out."""
    found = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        parts = [] if rel == "." else rel.split(os.sep)
        keep = []
        for d in sorted(dirs):
            if d.startswith(".") or d in LEFT_OUT:
                continue
            if os.path.exists(os.path.join(folder, d, "CMakeCache.txt")):
                continue  # a build tree inside the checkout
            if not parts and d == "tests":
                continue
            keep.append(d)
        dirs[:] = keep
        for f in files:
            if f.endswith(SOURCE_EXTENSIONS):
                found.append("/".join(parts + [f]))
    return sorted(found)


def all_files(root):
    """Every file of the tree outside tests/ (any kind, test-only libraries
    included) by base name, for resolving include names; build trees and
    hidden folders left out."""
    by_name = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in sorted(dirs) if not d.startswith(".")
                   and not (rel == "." and d == "tests")
                   and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
        for f in files:
            path = f if rel == "." else rel.replace(os.sep, "/") + "/" + f
            by_name.setdefault(f, []).append(path)
    return by_name


def folder_of(path):
    parts = path.split("/")
    if len(parts) == 1:
        return "."  # a file at the top of the tree
    if parts[0] in SPLIT_FOLDERS and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


def coarse(folder):
    return folder.split("/")[0] if folder.startswith("platform/") else folder


def resolve(root, including, name, quoted, by_name):
    """The tree path `name` means when `including` includes it; None when the
    tree has no such file; raises ValueError when several files could be
    meant."""
    if quoted:
        here = os.path.dirname(including)
        beside = os.path.normpath(os.path.join(here, name)).replace(os.sep, "/")
        if not beside.startswith("../") and os.path.isfile(os.path.join(root, beside)):
            return beside
    base = name.split("/")[-1]
    suffix = "/" + name.lstrip("./")
    candidates = [p for p in by_name.get(base, []) if p == name or ("/" + p).endswith(suffix)]
    if not candidates:
        return None
    if len(candidates) > 1:
        raise ValueError("ambiguous: %s names %s" % (name, ", ".join(sorted(candidates))))
    return candidates[0]


def cycles(edges):
    """The strongly connected components of more than one folder (Tarjan)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    nodes = sorted(set(edges) | {t for ts in edges.values() for t in ts})
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in nodes:
        if v not in index:
            visit(v)
    return sorted(found)


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: include_graph.py SOURCE_DIR", file=sys.stderr)
        return 2
    root = os.path.realpath(argv[1])
    by_name = all_files(root)
    files = source_files(root)

    errors = []
    # (from folder, to folder) -> ["file: include", ...]
    why = {}
    for path in files:
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError as e:
            errors.append("%s: %s" % (path, e))
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quoted = m.group(1) is not None
            try:
                target = resolve(root, path, m.group(1) if quoted else m.group(2), quoted, by_name)
            except ValueError as e:
                errors.append("%s:%d: %s" % (path, number, e))
                continue
            if target is None:
                continue
            a, b = folder_of(path), folder_of(target)
            if a != b:
                why.setdefault((a, b), []).append("%s:%d includes %s" % (path, number, target))

    fine = {}
    for (a, b) in why:
        fine.setdefault(a, set()).add(b)
    whole = {}
    for (a, b) in why:
        if coarse(a) != coarse(b):
            whole.setdefault(coarse(a), set()).add(coarse(b))

    def explain(a, b, indent="      "):
        return "\n".join(indent + w for w in why[(a, b)])

    print("include-graph: %d files in %d folders; each folder and what it includes from:" %
          (len(files), len({folder_of(p) for p in files})))
    for a in sorted(fine):
        print("  %s -> %s" % (a, ", ".join(sorted(fine[a]))))

    failed = False
    if errors:
        failed = True
        print("include-graph: includes that cannot be placed:")
        for e in errors:
            print("  " + e)

    upward = sorted((a, b) for (a, b) in why
                    if a.split("/")[0] in NEUTRAL and b.split("/")[0] not in NEUTRAL)
    if upward:
        failed = True
        print("include-graph: platform/ and common/ include from product folders:")
        for a, b in upward:
            print("  %s -> %s" % (a, b))
            print(explain(a, b))

    reported = set()
    for graph, name in ((fine, lambda f: f), (whole, coarse)):
        for component in cycles(graph):
            if tuple(component) in reported:
                continue
            reported.add(tuple(component))
            failed = True
            print("include-graph: cycle between %s:" % ", ".join(component))
            inside = set(component)
            for (a, b) in sorted(why):
                if name(a) in inside and name(b) in inside and name(a) != name(b):
                    print("  %s -> %s" % (a, b))
                    print(explain(a, b))

    if failed:
        return 1
    print("include-graph: no cycle between folders, no include from platform/ or common/ into a product folder")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
