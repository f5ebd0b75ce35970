#!/usr/bin/env python3
"""The test-hook check on made-up nm and strings outputs and README seams
sections: what it must pass, what it must fail and name."""

import importlib.util
import os
import unittest

_spec = importlib.util.spec_from_file_location(
    "no_test_hooks", os.path.join(os.path.dirname(os.path.abspath(__file__)), "no_test_hooks.py"))
hooks = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(hooks)

README = """# Tool

## Seams

Installers take one interface object, as `setPrinter(Printer*)` would.

| library or program | seam | default | fakes (test-only) |
|---|---|---|---|
| libclock | `clk::setClock(clk::Clock*)`: the time | the system clock | `tests/support/FrozenClock.h` |
| PaneBundle | `PaneSetToolkit(id<PaneToolkit>)` | AppKit | `tests/panes/RecordingToolkit.mm`, `clk::` |

The hub's registrations (`Hub::setHandler(Handler*)`) are its interface,
not seams.

## Next
"""

# nm -DC --defined-only lines of an exported function.
def exported(*symbols):
    return "".join("0000000000001000 T %s\n" % s for s in symbols)


class Check(unittest.TestCase):
    def test_installers_and_hooks(self):
        section = hooks.seams_section(README)
        cases = [
            # name, nm -DC, nm -C, strings, installers not named, hook lines
            ("installer in the seam column", exported("clk::setClock(clk::Clock*)"), "", "", [], []),
            ("C installer in the seam column", exported("PaneSetToolkit"), "", "", [], []),
            ("registration the section calls not a seam", exported("Hub::setHandler(Handler*)"), "", "", [],
             []),
            ("installer not in the table", exported("clk::setZone(clk::Zone*)"), "", "",
             ["clk::setZone(clk::Zone*)"], []),
            ("installer named only in prose above the table", exported("setPrinter(Printer*)"), "", "",
             ["setPrinter(Printer*)"], []),
            ("C installer not in the table", exported("PaneSetClock"), "", "", ["PaneSetClock"], []),
            ("Objective-C object parameter", exported("setSpy(objc_object*)"), "", "", ["setSpy(objc_object*)"],
             []),
            ("setter not in the installer's shape", exported("clk::setRate(int)", "Settings::setName(char const*)"),
             "", "", [], []),
            ("undefined installer is not exported", "                 U clk::setZone(clk::Zone*)\n", "", "", [],
             []),
            ("fake's name as a symbol", "", "0000000000002000 t FrozenClock::now()\n", "", [],
             ["0000000000002000 t FrozenClock::now()"]),
            ("fake's name as a text, any case", "", "", "recordingtoolkit ready\n", [], ["recordingtoolkit ready"]),
            ("failure switch as a text", "", "", "AGENTBRIDGE_FAIL\n", [], ["AGENTBRIDGE_FAIL"]),
            ("a namespace in the fakes column is no fake", "", "", "clk::\n", [], []),
        ]
        for name, dynamic, full, texts, unnamed, found in cases:
            with self.subTest(name):
                self.assertEqual(hooks.check(section, dynamic, full, texts), (unnamed, found))

    def test_only_the_seams_section_counts(self):
        # A table row or a "not seams" paragraph under another heading names nothing.
        readme = README.replace("## Next\n", "## Next\n\n| x | `setZone(Zone*)` | y | z |\n\n"
                                "`setOther(Other*)` is not seams either.\n")
        section = hooks.seams_section(readme)
        dynamic = exported("setZone(Zone*)", "setOther(Other*)")
        self.assertEqual(hooks.check(section, dynamic, "", ""), (["setOther(Other*)", "setZone(Zone*)"], []))

    def test_every_row_of_the_projects_table_has_four_cells(self):
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
            section = hooks.seams_section(f.read())
        rows = hooks.table_rows(section)
        self.assertGreater(len(rows), 5)
        for cells in rows:
            with self.subTest(cells[0]):
                self.assertEqual(len(cells), 4)


if __name__ == "__main__":
    unittest.main()
