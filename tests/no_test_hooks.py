#!/usr/bin/env python3
"""no_test_hooks.py FILE README

Passes when the shipped library or program FILE carries no test hook:

- every installer it exports (a function set<Seam>(Seam*) or
  Set<Seam>(id<...>), or a C function named ...Set<Seam>) is one the seam
  column of the README's seams table names, or one the section's paragraph
  on what is "not seams" names, so a seam added without its row, or a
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


def seams_section(text):
    """The README's "Seams" section, heading to the next heading."""
    start = text.index("\n## Seams")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def table_rows(section):
    """The seams table's rows as lists of cells, the heading left out."""
    rows = []
    for line in section.splitlines():
        if not line.startswith("|") or line.startswith("|---"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 4 or cells[0] == "library or program":
            continue
        rows.append(cells)
    return rows


def calls_in(text):
    """The names of the calls written in backticks in `text`, without their
    namespace or class."""
    names = set()
    for quoted in re.findall(r"`([^`]+)`", text):
        for call in re.findall(r"([A-Za-z_]\w*)\(", quoted):
            names.add(call)
    return names


def named_installers(section):
    """The installers the table's seam column names, and the registrations
    the section's paragraph on what is "not seams" names."""
    names = set()
    for cells in table_rows(section):
        names |= calls_in(cells[1])
    for paragraph in section.split("\n\n"):
        if "not seams" in paragraph and not paragraph.lstrip().startswith("|"):
            names |= calls_in(paragraph)
    return names


def fakes(section):
    """The names in backticks in the last column of the seams table."""
    out = set()
    for cells in table_rows(section):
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


def check(section, dynamic, full, texts):
    """What a file carries against the README's seams section: `dynamic` is
    `nm -DC --defined-only`'s output, `full` `nm -C`'s, `texts` `strings
    -a`'s. Returns (the installers not named, the lines naming a hook)."""
    named = named_installers(section)
    unnamed = set()
    for line in dynamic.splitlines():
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

    everything = dynamic + "\n" + full + "\n" + texts
    patterns = [re.escape(f) for f in sorted(fakes(section))] + SWITCHES
    hook = re.compile("|".join(patterns), re.IGNORECASE)
    found = sorted({l for l in everything.splitlines() if hook.search(l)})
    return sorted(unnamed), found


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
    full = run("nm", "-C", path)
    texts = run("strings", "-a", path)
    unnamed, found = check(seams_section(open(readme, encoding="utf-8").read()), dynamic.stdout, full.stdout, texts.stdout)

    failed = False
    if unnamed:
        failed = True
        print("%s exports installers the README's seams table does not name:" % path)
        print("\n".join(unnamed))
    if found:
        failed = True
        print("%s carries test hooks:" % path)
        print("\n".join(found))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
