#!/usr/bin/env python3
"""The layering of src/, checked instead of kept by hand.

Dependencies point one way, base <- platform <- ops <- lib <- host:
  - no layer includes a header of a layer above it;
  - nothing below src/host includes a GTK, GDK or WebKit header;
  - above src/platform (src/ops, src/lib, src/host) nothing includes
    <filesystem> or a POSIX system header (<fcntl.h>, <unistd.h>,
    <dirent.h>, <pthread.h>, <sys/...>): the operating system is
    src/platform's.
And the tests mirror the sources: tests/D/NAME_test.cc sits in the folder
D of what it tests, src/D, which holds a source named NAME (name.h,
name_posix.cc), or one whose name NAME begins with (file.h for
file_listed_test.cc).
Prints every offending include or test file and exits 1 when there is one.
"""

import os
import re
import sys

LAYERS = ["base", "platform", "ops", "lib", "host"]
GUI = re.compile(r"^(gtk|gdk|webkit|webkit2|libsoup|JavaScriptCore|jsc)/", re.I)
POSIX = re.compile(r"^(fcntl\.h|unistd\.h|dirent\.h|sys/.*|pwd\.h|grp\.h|poll\.h|termios\.h|pthread\.h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def faults_in(src):
    """Every offending include under `src`, one line each."""
    faults = []
    for layer in LAYERS:
        rank = LAYERS.index(layer)
        for folder, _, files in os.walk(os.path.join(src, layer)):
            for name in sorted(files):
                if not name.endswith((".h", ".cc", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = m.group(2)
                        where = "%s:%d: %s" % (os.path.relpath(path, src), number, header)
                        top = header.split("/", 1)[0]
                        if top in LAYERS and LAYERS.index(top) > rank:
                            faults.append("%s (src/%s may not include src/%s)" % (where, layer, top))
                        if layer != "host" and GUI.match(header):
                            faults.append("%s (GUI headers belong in src/host)" % where)
                        if rank > LAYERS.index("platform") and m.group(1) == "<":
                            if POSIX.match(header):
                                faults.append("%s (system calls belong in src/platform)" % where)
                            elif header == "filesystem":
                                faults.append("%s (the file system belongs in src/platform)" % where)
    return faults


def misplaced_tests(src, tests):
    """Every test file under `tests` whose source is not in the same folder
    under `src`, one line each."""
    faults = []
    for layer in LAYERS:
        for folder, _, files in os.walk(os.path.join(tests, layer)):
            rel = os.path.relpath(folder, tests)
            beside = os.path.join(src, rel)
            stems = set()
            if os.path.isdir(beside):
                stems = {os.path.splitext(n)[0] for n in os.listdir(beside) if os.path.isfile(os.path.join(beside, n))}
            for name in sorted(files):
                if not name.endswith("_test.cc"):
                    continue
                stem = name[: -len("_test.cc")]
                if not any(s == stem or stem.startswith(s + "_") or s.startswith(stem + "_") for s in stems):
                    faults.append("%s (no source of that name in src/%s)" % (os.path.join(rel, name), rel))
    return faults


def main(src, tests=None):
    faults = faults_in(src) + (misplaced_tests(src, tests) if tests else [])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "src"),
                  sys.argv[2] if len(sys.argv) > 2 else None))
