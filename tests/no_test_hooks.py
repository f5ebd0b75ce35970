#!/usr/bin/env python3
"""no_test_hooks.py FILE README

Passes when the shipped library or program FILE carries no test hook:

- every installer it exports (a function set<Seam>(Seam*) or
  Set<Seam>(id<...>), or a C function named ...Set<Seam>) is one the
  README's "Seams" section names, so a seam added without its row, or a
  test-only entry point in the installer's shape, fails;
- none of the test doubles the seams table names in its fakes column, nor a
  failure switch of the test-only libraries, is in it as a symbol (nm,
  dynamic and full table) or as a text (strings).
"""
import re
import subprocess
import sys

# The failure switches the test-only libraries read from files and the
# environment, and their control hooks: texts, not seams.
SWITCHES = [r"setfailure", r"agentbridge_fail", r"failingframework", r"testframework",
            r"hvoenterprise::control::", r"persisthook", r"holdfirstreplace", r"throwingsections",
            r"ipfw/inject", r"injected exit", r"^\.fail$", r'\.fail"']

INSTALLER_CXX = re.compile(r"(?:^|::)([sS]et(\w+))\((?:const )?([\w:]+)\s?\*\)$")
INSTALLER_C = re.compile(r"^[A-Za-z]*Set[A-Z]\w*$")


def seams_section(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index("\n## Seams")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def named_installers(section):
    """Every function name written in backticks in the section."""
    names = set()
    for quoted in re.findall(r"`([^`]+)`", section):
        for call in re.findall(r"([A-Za-z_]\w*)\(", quoted):
            names.add(call)
    return names


def fakes(section):
    """The names in backticks in the last column of the seams table."""
    out = set()
    for line in section.splitlines():
        if not line.startswith("|") or line.startswith("|---"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 4 or cells[0] == "library or program":
            continue
        for quoted in re.findall(r"`([^`]+)`", cells[-1]):
            if quoted.endswith("::") or quoted.endswith("/"):
                continue  # a namespace or a folder
            # A header or source file: the double it is named after.
            name = re.sub(r"\.(h|mm|cpp)$", "", quoted.split("/")[-1]).split("::")[-1]
            if re.fullmatch(r"[A-Z]\w+", name):
                out.add(name.lower())
    return out


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, errors="replace")


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    path, readme = sys.argv[1], sys.argv[2]
    dynamic = run("nm", "-DC", "--defined-only", path)
    # A file nm cannot read is an error, not a pass.
    if dynamic.returncode != 0:
        print("%s: nm failed: %s" % (path, dynamic.stderr.strip()))
        return 1
    section = seams_section(readme)
    named = named_installers(section)

    unnamed = set()
    for line in dynamic.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3 or parts[1] not in ("T", "W"):
            continue
        symbol = parts[2]
        m = INSTALLER_CXX.search(symbol)
        if m:
            name, seam, param = m.group(1), m.group(2), m.group(3).split("::")[-1]
            if (param.endswith(seam) or param == "objc_object") and name not in named:
                unnamed.add(symbol)
        elif INSTALLER_C.match(symbol) and symbol not in named:
            unnamed.add(symbol)

    full = run("nm", "-C", path)
    texts = run("strings", "-a", path)
    everything = dynamic.stdout + "\n" + full.stdout + "\n" + texts.stdout
    patterns = [re.escape(f) for f in sorted(fakes(section))] + SWITCHES
    hook = re.compile("|".join(patterns), re.IGNORECASE)
    found = sorted({l for l in everything.splitlines() if hook.search(l)})

    failed = False
    if unnamed:
        failed = True
        print("%s exports installers the README's seams table does not name:" % path)
        print("\n".join(sorted(unnamed)))
    if found:
        failed = True
        print("%s carries test hooks:" % path)
        print("\n".join(found))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
