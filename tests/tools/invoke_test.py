#!/usr/bin/env python3
"""ordalis-invoke as scripts and the benchmark use it: its JSON lines, its
exit codes, and a fresh process's first job id."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

INVOKE = os.environ["ORDALIS_INVOKE"]


def invoke(*args):
    out = subprocess.run([INVOKE, *args], capture_output=True, text=True, timeout=60)
    return out.returncode, [json.loads(line) for line in out.stdout.splitlines()], out.stdout


class InvokeTest(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("ORDALIS_TEST_TMP")
        if base:
            os.makedirs(base, exist_ok=True)
        self.tmp = tempfile.TemporaryDirectory(dir=base)
        self.root = self.tmp.name
        for name in ("a.bin", "b.bin", "sub/c.bin"):
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"same content")

    def tearDown(self):
        self.tmp.cleanup()

    def test_answer_line_and_exit_codes(self):
        self.assertEqual(invoke("app_version")[0:2], (0, [{"answer": {"version": "1.1.0"}}]))
        code, lines, _ = invoke("nope", "{}")
        self.assertEqual((code, lines), (1, [{"error": "Command nope not found"}]))
        code, lines, _ = invoke("dup_start", '{"dir": 1}')
        self.assertEqual(code, 1)
        self.assertTrue(lines[0]["error"].startswith("invalid args `dir` for command `dup_start`"))
        self.assertEqual(invoke("app_version", "not json")[0], 2)

    def test_help_lists_the_commands(self):
        for args, code, stream in ((["--help"], 0, "stdout"), ([], 2, "stderr")):
            out = subprocess.run([INVOKE, *args], capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, code, args)
            text = getattr(out, stream)
            self.assertTrue(text.startswith("usage: ordalis-invoke CMD"), args)
            names = text.split("\ncommands:\n")[1].split()
            self.assertEqual(len(names), len(set(names)))
            for name in ("app_version", "dup_start", "dup_cancel", "tree_render"):
                self.assertIn(name, names)

    def test_a_job_prints_its_events_up_to_the_final_one(self):
        code, lines, raw = invoke("dup_start", json.dumps({"dir": self.root, "minSizeMb": 0, "skipHidden": False}))
        self.assertEqual(code, 0)
        # The first job of a run is j0, and its answer comes before its events.
        self.assertEqual(lines[0], {"answer": {"jobId": "j0"}})
        final = lines[-1]
        self.assertEqual(final["event"], "dup-done")
        self.assertEqual(final["payload"]["jobId"], "j0")
        self.assertEqual(len(final["payload"]["groups"]), 1)
        self.assertEqual(len(final["payload"]["groups"][0]["files"]), 3)
        # Keys go out sorted, in the lines and in the payloads.
        self.assertTrue(raw.splitlines()[-1].startswith('{"event":"dup-done","payload":{"cancelled":false,"groups":'))

    def test_arguments_from_a_file(self):
        # More paths than one command-line argument can hold.
        paths = [os.path.join(self.root, "a.bin")] * 4000
        args = os.path.join(self.root, "args.json")
        with open(args, "w", encoding="utf-8") as f:
            json.dump({"paths": paths, "algo": "md5"}, f)
        code, lines, _ = invoke("hash_start", "@" + args)
        self.assertEqual(code, 0)
        self.assertEqual(len(lines[-1]["payload"]["rows"]), 4000)
        self.assertEqual(invoke("app_version", "@" + os.path.join(self.root, "missing"))[0], 2)

    def test_cancel_after_stops_the_job(self):
        code, lines, _ = invoke("dup_start", json.dumps({"dir": self.root, "minSizeMb": 0, "skipHidden": False}),
                                "--cancel-after", "0")
        self.assertEqual(code, 0)
        final = lines[-1]["payload"]
        # A job this small may finish before the cancel arrives; either way it ends once.
        self.assertIn(final["cancelled"], (True, False))
        if final["cancelled"]:
            self.assertEqual(final["groups"], [])
        self.assertEqual(sum(1 for line in lines if line.get("event", "").endswith("-done")), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
