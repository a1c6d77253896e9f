#!/usr/bin/env python3
"""tools/include_cycles.py over small trees written for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "..", "..", "..", "tools", "include_cycles.py")


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


def run(files, *folders):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root, *folders],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout


class IncludeCycles(unittest.TestCase):
    def test_a_header_and_its_source_are_one_unit(self):
        code, out = run({
            "lib/a.h": "#pragma once\n",
            "lib/a.cpp": '#include "lib/a.h"\n#include "lib/b.h"\n',
            "lib/b.h": "#pragma once\n",
            "lib/b.cpp": '#include "lib/b.h"\n',
        }, "lib")
        self.assertEqual(code, 0, out)
        self.assertIn("lib: no include cycles", out)

    def test_two_sources_that_include_each_others_headers_are_a_cycle(self):
        code, out = run({
            "lib/host.h": "#pragma once\n",
            "lib/host.cpp": '#include "lib/host.h"\n#include "lib/engine.h"\n',
            "lib/engine.h": "#pragma once\n",
            "lib/engine.cpp": '#include "lib/engine.h"\n#include "lib/host.h"\n',
        }, "lib")
        self.assertEqual(code, 1, out)
        self.assertIn("lib: 2 units include each other: lib/engine lib/host", out)
        self.assertIn("lib/engine.cpp includes lib/host.h", out)
        self.assertIn("lib/host.cpp includes lib/engine.h", out)

    def test_a_source_implements_the_header_it_includes_first(self):
        # api_keys.cpp has no header: it implements api.h, so api depends on
        # queue, and queue.cpp on api; main.cpp starts outside the folder.
        code, out = run({
            "lib/api.h": "#pragma once\n",
            "lib/api_keys.cpp": '#include "lib/api.h"\n#include "lib/queue.h"\n',
            "lib/queue.h": "#pragma once\n",
            "lib/queue.cpp": '#include "lib/queue.h"\n#include "lib/api.h"\n',
            "lib/main.cpp": '#include "other/thing.h"\n#include "lib/api.h"\n',
        }, "lib")
        self.assertEqual(code, 1, out)
        self.assertIn("lib: 2 units include each other: lib/api lib/queue", out)
        self.assertIn("lib/api_keys.cpp includes lib/queue.h", out)

    def test_a_longer_cycle_is_shown_step_by_step(self):
        code, out = run({
            "lib/a.h": '#include "b.h"\n',            # relative to the including file
            "lib/b.h": '#include "lib/c.h"\n',
            "lib/c.cpp": '#include "lib/c.h"\n#include "lib/a.h"\n',
            "lib/c.h": "#pragma once\n",
            "lib/d.cpp": '#include "lib/a.h"\n',        # leads into the cycle, not part of it
        }, "lib")
        self.assertEqual(code, 1, out)
        self.assertIn("3 units include each other: lib/a lib/b lib/c", out)
        self.assertNotIn("lib/d ", out)
        for step in ("lib/a.h includes lib/b.h", "lib/b.h includes lib/c.h",
                     "lib/c.cpp includes lib/a.h"):
            self.assertIn(step, out)

    def test_each_folder_is_checked_on_its_own(self):
        # The two folders include each other, but neither has a cycle inside.
        code, out = run({
            "one/x.cpp": '#include "two/y.h"\n',
            "one/x.h": "#pragma once\n",
            "two/y.cpp": '#include "one/x.h"\n',
            "two/y.h": "#pragma once\n",
            "three/z.cpp": '#include "three/z.h"\n#include "three/w.h"\n',
            "three/z.h": "#pragma once\n",
            "three/w.h": '#include "three/z.h"\n',
        }, "one", "two", "three")
        self.assertEqual(code, 1, out)
        self.assertIn("one: no include cycles", out)
        self.assertIn("two: no include cycles", out)
        self.assertIn("three: 2 units include each other: three/w three/z", out)

    def test_system_includes_and_unknown_files_are_ignored(self):
        code, out = run({
            "lib/a.cpp": '#include <lib/a.h>\n#include "gone.h"\n#include "lib/a.h"\n',
            "lib/a.h": '#include <vector>\n',
        }, "lib")
        self.assertEqual(code, 0, out)

    def test_a_missing_folder_is_an_error(self):
        code, _ = run({"lib/a.h": ""}, "lib", "nowhere")
        self.assertEqual(code, 2)


if __name__ == "__main__":
    unittest.main()
