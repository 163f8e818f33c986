#!/usr/bin/env python3
"""ordalis-invoke as scripts and the benchmark use it: its JSON lines, its
exit codes, and a fresh process's first job id; what it leaves when it is
killed or told to end in the middle of a copy."""

import json
import os
import resource
import select
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from held_files import writes_in  # noqa: E402

INVOKE = os.environ["ORDALIS_INVOKE"]
UNDER_ASAN = os.environ.get("ORDALIS_ASAN") == "1"


def limited_to(mib):
    """A child's start that caps its address space at `mib` MiB, as
    `ulimit -v` does."""
    def start():
        resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))
    return start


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

    def test_arguments_that_cannot_be_held_or_are_not_json(self):
        # An object, a NUL byte and garbage: the JSON reader would stop at
        # the NUL and take the object.
        nul = os.path.join(self.root, "nul.json")
        with open(nul, "wb") as f:
            f.write(json.dumps({"paths": [os.path.join(self.root, "a.bin")], "algo": "md5"}).encode() + b"\0{garbage")
        ran = subprocess.run([INVOKE, "hash_start", "@" + nul], capture_output=True, timeout=60)
        self.assertEqual((ran.returncode, ran.stdout), (2, b""))
        self.assertIn(b"the arguments are not JSON", ran.stderr)
        if UNDER_ASAN:
            self.skipTest("a build with AddressSanitizer cannot run under a memory limit")
        # More than the process may hold: said, not a crash.
        big = os.path.join(self.root, "big.json")
        with open(big, "wb") as f:
            f.truncate(64 << 30)
        ran = subprocess.run([INVOKE, "app_version", "@" + big], capture_output=True, timeout=60,
                             preexec_fn=limited_to(2048))
        self.assertEqual((ran.returncode, ran.stdout), (1, b""))
        self.assertIn(b"ordalis-invoke: not enough memory for the arguments' file", ran.stderr)

    def test_under_any_memory_limit_a_job_ends_with_its_report(self):
        """As `ulimit -v` makes it, from too little to start the job up to
        enough: the process never dies of a thread or an allocation it
        could not have, and a job that starts ends with its final event,
        never a cancel nobody asked for and never an empty success."""
        if UNDER_ASAN:
            self.skipTest("a build with AddressSanitizer cannot run under a memory limit")
        left, right = os.path.join(self.root, "left"), os.path.join(self.root, "right")
        paths = []
        for side in (left, right):
            for d in range(4):
                os.makedirs(os.path.join(side, f"d{d}"))
                for n in range(50):
                    path = os.path.join(side, f"d{d}", f"f{n:02}")
                    with open(path, "w") as f:
                        f.write(f"{d} {n}" if side == left or n % 7 else "other")
                    paths.append(path)
        jobs = (("diff_start", {"left": left, "right": right, "compareContent": True, "skipHidden": False}),
                ("hash_start", {"paths": paths[::10], "algo": "sha256"}))
        for mib in range(100, 1001, 20):
            for command, args in jobs:
                with self.subTest(command=command, mib=mib):
                    ran = subprocess.run([INVOKE, command, json.dumps(args)], capture_output=True, text=True,
                                         timeout=60, preexec_fn=limited_to(mib))
                    self.assertGreaterEqual(ran.returncode, 0, ran.stderr)
                    lines = [json.loads(line) for line in ran.stdout.splitlines()]
                    if "error" in lines[0]:
                        # Not even the start could be had: the task-failure text.
                        self.assertTrue(lines[0]["error"].startswith("任务失败: "), lines[0])
                        continue
                    final = lines[-1]
                    prefix = command[:-len("_start")]
                    self.assertIn(final["event"], (prefix + "-done", prefix + "-failed"))
                    if final["event"].endswith("-done"):
                        self.assertFalse(final["payload"]["cancelled"], final)
                    if command == "hash_start":
                        self.assertEqual(len(final["payload"]["rows"]), len(args["paths"]))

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

    def test_output_that_cannot_be_written_is_exit_status_1(self):
        job = ("dup_start", json.dumps({"dir": self.root, "minSizeMb": 0, "skipHidden": False}))
        # A device of /dev/full's kind, made here: every write to it fails.
        full = os.path.join(self.root, "full")
        try:
            os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        except PermissionError:
            full = None
        for args in (("app_version",), job):
            for output in ("full device", "closed pipe"):
                with self.subTest(args=args[0], output=output):
                    if output == "full device":
                        if not full:
                            self.skipTest("the full device needs mknod, which only root may do")
                        with open(full, "wb") as out:
                            ran = subprocess.run([INVOKE, *args], stdout=out, stderr=subprocess.PIPE, timeout=60)
                    else:
                        # With SIGPIPE ignored (as this interpreter has it) a
                        # write fails with EPIPE instead of ending the process.
                        read_end, write_end = os.pipe()
                        os.close(read_end)
                        ran = subprocess.run([INVOKE, *args], stdout=write_end, stderr=subprocess.PIPE,
                                             timeout=60, restore_signals=False)
                        os.close(write_end)
                    self.assertEqual(ran.returncode, 1)
                    self.assertIn(b"ordalis-invoke: cannot write the output: ", ran.stderr)

    def copy_ended_by(self, sig):
        """Starts a copy of a large sparse file, reads its answer line from
        the pipe while the copy runs, sends `sig` once the copy is being
        written, and answers the process's exit status, the lines that came
        after the answer and what the target folder holds."""
        source = os.path.join(self.root, "big.bin")
        with open(source, "wb") as f:
            f.truncate(32 << 30)
        target = os.path.join(self.root, "target")
        os.mkdir(target)
        items = [{"from": source, "to": os.path.join(target, "big.bin"), "ok": True, "reason": ""}]
        proc = subprocess.Popen([INVOKE, "transfer_start", json.dumps({"items": items, "isMove": False})],
                                stdout=subprocess.PIPE)
        try:
            # Into a pipe each line goes out as it is made, not when the job ends.
            self.assertTrue(select.select([proc.stdout], [], [], 30)[0], "no answer while the job runs")
            self.assertEqual(json.loads(proc.stdout.readline()), {"answer": {"jobId": "j0"}})
            deadline = time.time() + 30
            while not writes_in(proc.pid, target) and time.time() < deadline:
                time.sleep(0.01)
            self.assertIsNone(proc.poll(), "the copy ended before it could be interrupted")
            proc.send_signal(sig)
            rest = proc.stdout.read()
            code = proc.wait(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        return code, [json.loads(line) for line in rest.splitlines()], sorted(os.listdir(target))

    def test_a_copy_killed_midway_leaves_nothing_under_its_name(self):
        code, _, left = self.copy_ended_by(signal.SIGKILL)
        self.assertEqual(code, -signal.SIGKILL)
        # A hidden temporary is all that a file system without unnamed files
        # could keep.
        self.assertEqual([name for name in left if not name.startswith(".")], [])

    def test_a_copy_told_to_end_midway_leaves_nothing_at_all(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.tearDown()
                self.setUp()
                code, lines, left = self.copy_ended_by(sig)
                # The job is cancelled and reported, then the tool ends by
                # the signal it was sent, as a caller expects of it.
                self.assertEqual(code, -sig)
                self.assertEqual(left, [])
                self.assertEqual(lines[-1]["event"], "transfer-done")
                self.assertEqual(lines[-1]["payload"]["results"][0]["reason"],
                                 "复制失败: Operation canceled (os error 125)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
