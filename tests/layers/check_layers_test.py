#!/usr/bin/env python3
"""The layer check on small trees: an include that points up fails, one that points down passes, and
so does one between subsystems unless the subsystems then include each other in a cycle."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_layers")


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stderr


TREE = {
    "base/text.hpp": "#pragma once\n#include <string>\n",
    "framework/app.hpp": '#include "base/text.hpp"\n#include "platform/clock.hpp"\n',
    "platform/clock.hpp": '#include "framework/app.hpp"\n',
    "platform/linux/x11.cpp": '#include "platform/linux/x11.hpp"\n#include "platform/clock.hpp"\n',
    "platform/linux/x11.hpp": "#pragma once\n",
    "clipboard/store.cpp": '#include "capture/png.hpp"\n#include "framework/app.hpp"\n',
    "capture/png.hpp": '#include "settings/values.hpp"\n',
    "settings/values.hpp": "#pragma once\n",
    "clipboard/store.hpp": "#pragma once\n",
    "app/setup.cpp": '#include "clipboard/store.hpp"\n#include "platform/clock.hpp"\n',
    "main.cpp": '#include "app/setup.hpp"\n#include "platform/linux/x11.hpp"\n',
}


class LayerCheck(unittest.TestCase):
    def test_includes_down_or_sideways_pass(self):
        code, err = run(TREE)
        self.assertEqual(code, 0, err)

    def test_each_upward_include_fails_and_is_named(self):
        cases = [
            ("base/text.hpp", "framework/app.hpp", "base/ may not include framework/app.hpp"),
            ("platform/clock.hpp", "clipboard/store.hpp", "platform/ may not include clipboard/store.hpp"),
            ("platform/linux/x11.cpp", "config/windows.hpp", "platform/ may not include config/windows.hpp"),
            ("framework/app.hpp", "net/http.hpp", "framework/ may not include net/http.hpp"),
            ("clipboard/store.cpp", "app/panel/main_panel.hpp", "clipboard/ may not include app/panel/main_panel.hpp"),
            ("clipboard/store.cpp", "platform/linux/x11.hpp", "backend header platform/linux/x11.hpp"),
        ]
        for owner, target, message in cases:
            with self.subTest(owner=owner, target=target):
                tree = dict(TREE)
                tree.setdefault(target, "#pragma once\n")
                tree[owner] = tree[owner] + f'#include "{target}"\n'
                code, err = run(tree)
                self.assertEqual(code, 1)
                self.assertIn(f"src/{owner}:", err)
                self.assertIn(message, err)

    def test_each_planted_cycle_between_subsystems_fails_and_is_named(self):
        # (file, include added to it, the cycle the message names, one of its steps)
        cases = [
            ("capture/png.hpp", "clipboard/store.hpp", "capture -> clipboard -> capture",
             "src/capture/png.hpp:2 includes clipboard/store.hpp"),
            ("settings/values.hpp", "clipboard/store.hpp", "capture -> settings -> clipboard -> capture",
             "src/settings/values.hpp:2 includes clipboard/store.hpp"),
        ]
        for owner, target, cycle, step in cases:
            with self.subTest(owner=owner, target=target):
                tree = dict(TREE)
                tree[owner] = tree[owner] + f'#include "{target}"\n'
                code, err = run(tree)
                self.assertEqual(code, 1, err)
                self.assertIn(f"subsystems include each other in a cycle: {cycle} (", err)
                self.assertIn(step, err)

    def test_framework_and_platform_may_include_each_other(self):
        # They are one layer below the subsystems, and TREE has them include each other.
        self.assertIn("framework/app.hpp", TREE["platform/clock.hpp"])
        self.assertIn("platform/clock.hpp", TREE["framework/app.hpp"])
        code, err = run(TREE)
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
