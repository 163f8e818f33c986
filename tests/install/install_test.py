#!/usr/bin/env python3
"""What a user gets from `cmake --install` and from the .deb: the program,
its launcher and its icons under the application's id, and nothing else."""

import configparser
import os
import stat
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD = os.environ["ORDALIS_BUILD"]
CMAKE = os.environ["ORDALIS_CMAKE"]
CPACK = os.environ["ORDALIS_CPACK"]
VALIDATE = os.environ["ORDALIS_DESKTOP_FILE_VALIDATE"]

APP_ID = "com.quorlin.app"
PROGRAM = "varnelo-ordalis"
SIZES = (16, 24, 32, 48, 64, 128, 256)
THEME = "share/icons/hicolor"

# Every file of the installed tree, relative to the prefix: no test, no
# benchmark, no headless host.
LAYOUT = {
    "bin/" + PROGRAM,
    "share/applications/%s.desktop" % APP_ID,
    "%s/scalable/apps/%s.svg" % (THEME, APP_ID),
} | {"%s/%dx%d/apps/%s.png" % (THEME, n, n, APP_ID) for n in SIZES}


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, check=True, timeout=240, **kw).stdout


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def png_header(path):
    with open(path, "rb") as f:
        head = f.read(26)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, depth, colour


class InstallTest(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("ORDALIS_TEST_TMP")
        if base:
            os.makedirs(base, exist_ok=True)
        self.tmp = tempfile.TemporaryDirectory(dir=base)

    def tearDown(self):
        self.tmp.cleanup()

    def test_install_lays_out_program_launcher_and_icons(self):
        dest = os.path.join(self.tmp.name, "dest")
        run(CMAKE, "--install", BUILD, "--prefix", "/usr", env=dict(os.environ, DESTDIR=dest))
        prefix = os.path.join(dest, "usr")
        self.assertEqual(files_under(dest), {os.path.join("usr", p) for p in LAYOUT})

        program = os.path.join(prefix, "bin", PROGRAM)
        self.assertTrue(os.stat(program).st_mode & stat.S_IXOTH)
        for n in SIZES:
            self.assertEqual(png_header(os.path.join(prefix, THEME, "%dx%d/apps/%s.png" % (n, n, APP_ID))),
                             (n, n, 8, 6), "%d px icon" % n)  # 8-bit RGBA
        svg = ET.parse(os.path.join(prefix, THEME, "scalable/apps/%s.svg" % APP_ID)).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")

        # The validator of the release at hand, silent: no error and no hint.
        launcher = os.path.join(prefix, "share/applications/%s.desktop" % APP_ID)
        out = subprocess.run([VALIDATE, launcher], capture_output=True, text=True)
        self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(launcher, encoding="utf-8")
        entry = entry["Desktop Entry"]
        # It starts the installed program and shows the installed icon.
        self.assertEqual(entry["Exec"].split()[0], PROGRAM)
        self.assertEqual(entry["Icon"], APP_ID)
        # GTK names the window's class after the program (its instance part),
        # which is how an X11 desktop ties the window to this launcher.
        self.assertEqual(entry["StartupWMClass"], PROGRAM)

    def test_deb_depends_on_the_libraries_and_holds_the_layout(self):
        out = os.path.join(self.tmp.name, "deb")
        run(CPACK, "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        self.assertTrue(debs[0].startswith(PROGRAM + "_"), debs[0])
        deb = os.path.join(out, debs[0])

        self.assertEqual(run("dpkg-deb", "-f", deb, "Package").strip(), PROGRAM)
        depends = [d.strip().split()[0] for d in run("dpkg-deb", "-f", deb, "Depends").split(",")]
        # Computed from what the program links, so the web engine is there.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"):
            self.assertIn(library, depends)

        listed = set()
        for line in run("dpkg-deb", "-c", deb).splitlines():
            mode, path = line.split()[0], line.split()[-1]
            if not mode.startswith("d"):
                listed.add(path.removeprefix("./"))
        self.assertEqual(listed, {"usr/" + p for p in LAYOUT})


if __name__ == "__main__":
    unittest.main(verbosity=2)
