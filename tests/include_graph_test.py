#!/usr/bin/env python3
"""The include-graph check on small trees: what it must pass, what it must
fail and name."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_graph.py")


def run(files):
    """Runs the check on a tree holding `files` (path -> text); returns
    (exit code, output)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, root], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=60)
        return p.returncode, p.stdout


def inc(*names):
    return "".join('#include "%s"\n' % n for n in names)


# A tree in the project's shape: products over platform over common.
BASE = {
    "common/Util.h": "",
    "platform/broker/Broker.h": inc("Util.h"),
    "platform/kctl/Link.h": inc("Broker.h"),
    "protocol/Records.h": inc("Broker.h", "Util.h"),
    "daemon/core/Core.h": inc("Records.h", "Link.h"),
    "daemon/services/Service.mm": inc("Core.h"),
    "daemon/main/main.cpp": inc("Core.h", "Service.h"),
    "daemon/services/Service.h": "",
    "macho/libstuff/Lookup.h": inc("Util.h"),
    "macho/print/Printers.h": inc("Lookup.h"),
    "macho/Scanner.cpp": inc("Printers.h"),
}


class IncludeGraphTest(unittest.TestCase):
    def test_a_layered_tree_passes_and_prints_its_graph(self):
        code, out = run(BASE)
        self.assertEqual(code, 0, out)
        self.assertIn("daemon/core -> platform/kctl, protocol", out)
        self.assertIn("platform/kctl -> platform/broker", out)

    def test_faults_are_found_and_named(self):
        cases = [
            # (what is added to BASE, what the output must say)
            ({"common/Bad.cpp": inc("Records.h")},
             ["platform/ and common/ include from product folders", "common -> protocol",
              "common/Bad.cpp:1 includes protocol/Records.h"]),
            ({"platform/broker/Hub.cpp": "// hub\n" + inc("Core.h")},
             ["platform/broker -> daemon/core", "platform/broker/Hub.cpp:2 includes daemon/core/Core.h"]),
            # Objective-C's import and angle brackets count too.
            ({"platform/kctl/Sim.m": '#import "Records.h"\n'}, ["platform/kctl -> protocol"]),
            ({"platform/kctl/Sim.cpp": "#include <Records.h>\n"}, ["platform/kctl -> protocol"]),
            # daemon/core and daemon/services are folders of their own.
            ({"daemon/core/Core.cpp": inc("Service.h")},
             ["cycle between daemon/core, daemon/services", "daemon/core/Core.cpp:1 includes daemon/services/Service.h",
              "daemon/services/Service.mm:1 includes daemon/core/Core.h"]),
            # So are macho/'s subfolders, and its top files one more.
            ({"macho/libstuff/Map.cpp": inc("Printers.h")},
             ["cycle between macho/libstuff, macho/print", "macho/libstuff/Map.cpp:1 includes macho/print/Printers.h"]),
            ({"macho/libstuff/Options.h": inc("Scanner.cpp")}, ["cycle between macho, macho/libstuff, macho/print"]),
            # A cycle through a third folder.
            ({"protocol/Records.cpp": inc("Service.h")},
             ["cycle between daemon/core, daemon/services, protocol"]),
            # No cycle between platform's subfolders and common, but one with
            # platform taken whole.
            ({"common/Up.h": inc("Link.h")}, ["cycle between common, platform", "common -> platform/kctl"]),
            # Two headers of one name, neither beside the includer.
            ({"profile/Util.h": "", "xml/Doc.cpp": inc("Util.h")},
             ["ambiguous: Util.h names common/Util.h, profile/Util.h"]),
        ]
        for added, expected in cases:
            with self.subTest(added=sorted(added)):
                code, out = run({**BASE, **added})
                self.assertEqual(code, 1, out)
                for text in expected:
                    self.assertIn(text, out)

    def test_what_does_not_ship_or_is_not_in_the_tree_is_left_out(self):
        code, out = run({
            **BASE,
            # Tests and test-only libraries may include anything.
            "tests/common/UtilTest.cpp": inc("Records.h", "Core.h"),
            "platform/broker/testing/Peer.cpp": inc("Records.h"),
            # System and generated headers are not in the tree.
            "common/Sys.cpp": inc("Generated.h") + "#include <vector>\n",
            # A test header of the same name does not make a name ambiguous.
            "tests/support/Util.h": "",
            # The header beside the includer wins over one elsewhere.
            "xml/Doc.h": "",
            "profile/Doc.h": "",
            "profile/Profile.cpp": inc("Doc.h"),
            "profile/sub/Deep.cpp": inc("../Doc.h"),
        })
        self.assertEqual(code, 0, out)
        self.assertNotIn("profile ->", out)

    def test_a_build_tree_inside_the_checkout_is_left_out(self):
        code, out = run({**BASE, "build/CMakeCache.txt": "", "build/common/Gen.cpp": inc("Records.h")})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
