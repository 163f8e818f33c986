#!/usr/bin/env python3
"""The layer check on planted trees: each case adds one include to a clean
tree and names the fault the check must report, or none."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# A tree that keeps every rule, with the includes each layer may have.
CLEAN = {
    "base/result.h": ["<string>"],
    "platform/fs_posix.cc": ['"base/result.h"', "<fcntl.h>", "<sys/stat.h>", "<filesystem>", "<pthread.h>"],
    "ops/tool.cc": ['"platform/fs.h"', "<cerrno>", "<vector>"],
    "lib/commands/tool.cc": ['"ops/tool.h"', '"platform/write.h"', "<string_view>"],
    "host/window.cc": ['"lib/command.h"', "<gtk/gtk.h>", "<webkit2/webkit2.h>"],
}

# (file, planted include, the fault's reason, or None when it is allowed)
CASES = [
    ("lib/close.cc", "<filesystem>", "the file system belongs in src/platform"),
    ("lib/commands/disk.cc", "<unistd.h>", "system calls belong in src/platform"),
    ("lib/jobs.cc", "<sys/stat.h>", "system calls belong in src/platform"),
    ("lib/jobs.cc", '"host/app.h"', "src/lib may not include src/host"),
    ("lib/jobs.cc", "<gtk/gtk.h>", "GUI headers belong in src/host"),
    ("host/logging.cc", "<fcntl.h>", "system calls belong in src/platform"),
    ("host/app.cc", "<pthread.h>", "system calls belong in src/platform"),
    ("host/app.cc", "<filesystem>", "the file system belongs in src/platform"),
    ("ops/kit/walk.cc", "<filesystem>", "the file system belongs in src/platform"),
    ("ops/kit/walk.cc", "<dirent.h>", "system calls belong in src/platform"),
    ("ops/tool.cc", '"lib/args.h"', "src/ops may not include src/lib"),
    ("platform/walk.cc", "<dirent.h>", None),
    ("platform/walk.cc", "<filesystem>", None),
    # Our own header of that name, not the system's.
    ("lib/jobs.cc", '"sys/queue.h"', None),
]


def plant(root, files):
    for rel, includes in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8") as f:
            f.writelines("#include %s\n" % include for include in includes)


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, CLEAN)
            self.assertEqual(check_layers.faults_in(root), [])

    def test_planted_includes(self):
        for rel, include, reason in CASES:
            with self.subTest(file=rel, include=include), tempfile.TemporaryDirectory() as root:
                plant(root, CLEAN)
                plant(root, {rel: [include]})
                faults = check_layers.faults_in(root)
                header = include.strip('<>"')
                if reason is None:
                    self.assertEqual(faults, [])
                else:
                    line = len(CLEAN.get(rel, [])) + 1
                    self.assertEqual(faults, ["%s:%d: %s (%s)" % (rel, line, header, reason)])

    def test_tests_mirror_the_sources(self):
        sources = ["platform/walk/walk.h", "platform/walk/read_ahead_walk_posix.cc", "platform/file.h", "ops/image/decode.cc"]
        # (test file, True when it sits beside what it tests)
        cases = [
            ("platform/walk/walk_test.cc", True),
            ("platform/walk/read_ahead_walk_test.cc", True),
            ("platform/file_listed_test.cc", True),
            ("ops/image/decode_test.cc", True),
            # The walker's tests left behind when the walker moved.
            ("platform/walk_test.cc", False),
            ("platform/read_ahead_walk_test.cc", False),
            # A decoder's tests beside a tool's.
            ("ops/decode_test.cc", False),
            ("ops/walking_test.cc", False),
            ("lib/nothing/here_test.cc", False),
        ]
        for test, beside in cases:
            with self.subTest(test=test), tempfile.TemporaryDirectory() as root:
                src, tests = os.path.join(root, "src"), os.path.join(root, "tests")
                plant(src, {s: [] for s in sources})
                plant(tests, {test: []})
                faults = check_layers.misplaced_tests(src, tests)
                if beside:
                    self.assertEqual(faults, [])
                else:
                    folder = os.path.dirname(test)
                    self.assertEqual(faults, ["%s (no source of that name in src/%s)" % (test, folder)])

    def test_command_line_fails_on_a_planted_violation(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, CLEAN)
            plant(root, {"lib/close_behavior.cc": ['"lib/close_behavior.h"', "<filesystem>"]})
            run = subprocess.run([sys.executable, check_layers.__file__, root], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout, "lib/close_behavior.cc:2: filesystem (the file system belongs in src/platform)\n")


if __name__ == "__main__":
    unittest.main()
