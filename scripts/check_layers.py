#!/usr/bin/env python3
"""Keeps the engine's layers pointing down.

Usage: check_layers.py [SOURCE_ROOT]   (default: the src/ folder next to this script)

Reads the #include lines of every source file below SOURCE_ROOT and fails, naming file, line
and include, when
  * an engine folder includes a folder of a higher layer,
  * the folders of the engine include each other in a circle,
  * the engine includes the application shell (korvel/),
  * the shell or the programs include a library the engine keeps to itself.
"""

import os
import re
import sys

# Lowest first. A folder may include its own layer and the ones below; every engine folder not
# named here is a feature folder, on the top layer. Folders of one layer must still not form a
# circle, which the cycle check catches.
LAYERS = [
    ("common",),
    ("process",),
    ("platform",),
    ("tools", "net", "sqlite"),
]
FEATURE_LAYER = len(LAYERS)

# Libraries behind engine folders: the shell reaches them only through the engine's functions.
ENGINE_PRIVATE = [
    ("fftw3.h", "FFTW (djcore/analyze)"),
    ("taglib/", "TagLib (djcore/tags)"),
    ("sqlite3.h", "SQLite (djcore/sqlite)"),
    ("curl/", "libcurl (djcore/net)"),
    ("unicode/", "ICU (djcore/common/unicode.hpp)"),
]

SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc", ".mm")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(folder):
    for index, names in enumerate(LAYERS):
        if folder in names:
            return index
    return FEATURE_LAYER


def layer_name(index):
    return "feature folders" if index == FEATURE_LAYER else "/".join(LAYERS[index])


def includes(root):
    """Yields (file relative to root, line number, quote kind, included path)."""
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        yield rel, number, m.group(1), m.group(2)


def find_cycle(edges):
    """Returns one circle of folders as a list [a, b, ..., a], or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(root):
    errors = []
    edges = {}  # folder -> {folder: (file, line, include)} for the engine's folder graph
    for rel, number, quote, target in includes(root):
        where = f"{rel}:{number}: #include {quote}{target}{'>' if quote == '<' else quote}"
        parts = rel.split("/")
        top = parts[0]
        if top == "djcore" and len(parts) > 2:
            folder = parts[1]
            if quote == '"' and target.startswith("korvel/"):
                errors.append(f"{where}: the engine must not include the application shell")
                continue
            if quote == '"' and target.startswith("djcore/"):
                target_parts = target.split("/")
                if len(target_parts) < 3:
                    continue
                other = target_parts[1]
                if other == folder:
                    continue
                edges.setdefault(folder, {}).setdefault(other, (rel, number, target))
                if layer_of(other) > layer_of(folder):
                    errors.append(
                        f"{where}: djcore/{folder} ({layer_name(layer_of(folder))}) may not "
                        f"include djcore/{other}, which is in a higher layer "
                        f"({layer_name(layer_of(other))})")
        elif top in ("korvel", "main") and quote == "<":
            for prefix, what in ENGINE_PRIVATE:
                if target == prefix or (prefix.endswith("/") and target.startswith(prefix)):
                    errors.append(f"{where}: {what} is private to the engine; call the engine "
                                  f"for what you need from it")
    cycle = find_cycle(edges)
    if cycle:
        steps = []
        for a, b in zip(cycle, cycle[1:]):
            rel, number, target = edges[a][b]
            steps.append(f"  djcore/{a} -> djcore/{b}  ({rel}:{number}: #include \"{target}\")")
        errors.append("engine folders include each other in a circle:\n" + "\n".join(steps))
    return errors


def main(argv):
    default_root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = argv[1] if len(argv) > 1 else default_root
    if not os.path.isdir(os.path.join(root, "djcore")):
        print(f"check_layers: no djcore/ folder under {root}", file=sys.stderr)
        return 2
    errors = check(root)
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        print(f"check_layers: {len(errors)} problem(s); layers, lowest first: "
              + " < ".join(layer_name(i) for i in range(FEATURE_LAYER + 1)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
