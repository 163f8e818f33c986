#!/usr/bin/env python3
"""What a user gets from `cmake --install` and from the .deb: the program,
its launcher, its icons and its metainfo under the application's id, its
manual page and documents, and nothing else; what the README's removal
leaves; and the .deb as Debian's own checker sees it."""

import configparser
import gzip
import os
import re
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
APPSTREAMCLI = os.environ["ORDALIS_APPSTREAMCLI"]
LINTIAN = os.environ["ORDALIS_LINTIAN"]
VERSION = os.environ["ORDALIS_VERSION"]
# A release build installs stripped and is hardened; a debug build neither.
STRIPPED = os.environ["ORDALIS_STRIPPED"] == "1"
HARDENED = os.environ["ORDALIS_HARDENED"] == "1"

APP_ID = "com.quorlin.app"
PROGRAM = "varnelo-ordalis"
SIZES = (16, 24, 32, 48, 64, 128, 256)
THEME = "share/icons/hicolor"
METAINFO = "share/metainfo/%s.metainfo.xml" % APP_ID
DOC = "share/doc/" + PROGRAM
SCREENSHOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../packaging/screenshots/home.png")
# Where the build takes the BLAKE3 sources from, and their licence.
BLAKE3_COPYRIGHT = "/usr/share/doc/librust-blake3-dev/copyright"

# Every file of the installed tree, relative to the prefix: no test, no
# benchmark, no headless host.
LAYOUT = {
    "bin/" + PROGRAM,
    "share/applications/%s.desktop" % APP_ID,
    "%s/scalable/apps/%s.svg" % (THEME, APP_ID),
    METAINFO,
    "share/man/man1/%s.1.gz" % PROGRAM,
    DOC + "/copyright",
    DOC + "/changelog.gz",
} | {"%s/%dx%d/apps/%s.png" % (THEME, n, n, APP_ID) for n in SIZES}


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, check=True, timeout=240, **kw).stdout


def package_of(library):
    """The package that holds this architecture's copy of a shared library."""
    multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
    owners = {line.split(":")[0] for line in run("dpkg-query", "-S", "*/%s/%s" % (multiarch, library)).splitlines()}
    assert len(owners) == 1, (library, owners)
    return owners.pop()


def tree(root):
    """Every entry below root, relative, folders ending in "/"."""
    found = set()
    for folder, dirs, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
        for name in dirs:
            found.add(os.path.relpath(os.path.join(folder, name), root) + "/")
    return found


def png_header(path):
    with open(path, "rb") as f:
        head = f.read(26)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, depth, colour


def licence_of(copyright_text, files):
    """The License: line of the machine-readable copyright's paragraph
    whose Files: field is `files` (a regular expression)."""
    for paragraph in re.split(r"\n\s*\n", copyright_text):
        fields = dict(re.findall(r"^(Files|License): *(.*)$", paragraph, re.M))
        if "Files" in fields and re.fullmatch(files, fields["Files"]):
            return fields.get("License")
    return None


class InstallTest(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("ORDALIS_TEST_TMP")
        if base:
            os.makedirs(base, exist_ok=True)
        self.tmp = tempfile.TemporaryDirectory(dir=base)

    def tearDown(self):
        self.tmp.cleanup()

    def test_install_lays_out_the_files_and_removal_takes_them_back(self):
        # A prefix already in use: a program of another in bin/, and an
        # empty folder the install puts a folder into (Debian's
        # /usr/local/share/man is one).
        prefix = os.path.join(self.tmp.name, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, "share/man"))
        with open(os.path.join(prefix, "bin/other"), "w") as f:
            f.write("#!/bin/sh\n")
        before = tree(prefix)

        # As the README says, twice over: a second install must not lose
        # the folders the first one made.
        for _ in range(2):
            run(CMAKE, "--install", BUILD, "--prefix", prefix)
        self.assertEqual({p for p in tree(prefix) if not p.endswith("/")}, LAYOUT | {"bin/other"})

        program = os.path.join(prefix, "bin", PROGRAM)
        self.assertTrue(os.stat(program).st_mode & stat.S_IXOTH)
        self.assertEqual(" .symtab " in run("readelf", "-S", "-W", program), not STRIPPED, "symbols")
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
        # The class part of WM_CLASS is the application id, which is how an
        # X11 desktop ties the window to this launcher.
        self.assertEqual(entry["StartupWMClass"], APP_ID)

        # Software centres read the metainfo: valid without the network (its
        # screenshot's address is not fetched), pedantic hints included, of
        # this version and for this launcher.
        metainfo = os.path.join(prefix, METAINFO)
        out = subprocess.run([APPSTREAMCLI, "validate", "--no-net", "--pedantic", "--no-color", metainfo],
                             capture_output=True, text=True)
        hints = [re.sub(r":\d+:", ":", line) for line in out.stdout.splitlines() if re.match(r"[EWIP]: ", line)]
        # AppStream 1.0 (Debian 13) wants the developer element, which the
        # 0.16 of Debian 12 does not know yet and only names.
        version = tuple(int(n) for n in re.search(r"(\d+)\.(\d+)", run(APPSTREAMCLI, "--version")).groups())
        allowed = [] if version >= (1, 0) else ["I: %s: unknown-tag developer" % APP_ID]
        self.assertEqual((out.returncode, hints), (0, allowed), out.stdout + out.stderr)
        component = ET.parse(metainfo).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), APP_ID + ".desktop")
        self.assertEqual(component.find("releases/release").get("version"), VERSION)
        # The picture published at the screenshot's address is the one kept
        # here, of the size the metainfo gives.
        image = component.find("screenshots/screenshot/image")
        self.assertEqual(png_header(SCREENSHOT)[:2], (int(image.get("width")), int(image.get("height"))))

        # The README's removal: the install's files and the folders it made
        # go, what was there before stays.
        run(CMAKE, "-P", os.path.join(BUILD, "uninstall.cmake"))
        self.assertEqual(tree(prefix), before)

    def test_deb_is_clean_depends_on_the_libraries_and_holds_the_layout(self):
        out = os.path.join(self.tmp.name, "deb")
        run(CPACK, "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        self.assertTrue(debs[0].startswith(PROGRAM + "_"), debs[0])
        deb = os.path.join(out, debs[0])

        self.assertEqual(run("dpkg-deb", "-f", deb, "Package").strip(), PROGRAM)
        depends = [d.strip().split()[0] for d in run("dpkg-deb", "-f", deb, "Depends").split(",")]
        # Computed from what the program links, so the web engine is there:
        # the packages that hold those libraries here, whatever a release
        # names them (Debian 13's libgtk-3-0t64).
        for library in ("libwebkit2gtk-4.1.so.0", "libgtk-3.so.0", "libc.so.6"):
            self.assertIn(package_of(library), depends, library)

        listed = set()
        for line in run("dpkg-deb", "-c", deb).splitlines():
            mode, path = line.split()[0], line.split()[-1]
            if not mode.startswith("d"):
                listed.add(path.removeprefix("./"))
        self.assertEqual(listed, {"usr/" + p for p in LAYOUT})

        # Debian's checker finds no error and no warning, and a hardened
        # build every hardening it looks for; what it says besides is shown.
        report = subprocess.run([LINTIAN, "--pedantic", "--info", "--tag-display-limit", "0", deb],
                                capture_output=True, text=True, timeout=240)
        print(report.stdout, end="")
        lines = report.stdout.splitlines()
        self.assertEqual([line for line in lines if line[:2] in ("E:", "W:")], [])
        if HARDENED:
            self.assertEqual([line for line in lines if ": hardening-" in line], [])
        self.assertEqual(report.returncode, 0, report.stderr)

        # The copyright states the licence of the BLAKE3 code compiled in as
        # the package of its sources does.
        extracted = os.path.join(self.tmp.name, "x")
        run("dpkg-deb", "-x", deb, extracted)
        with open(os.path.join(extracted, "usr", DOC, "copyright"), encoding="utf-8") as f:
            ours = licence_of(f.read(), r".*/blake3-[^/]+/c/\*")
        with open(BLAKE3_COPYRIGHT, encoding="utf-8") as f:
            self.assertEqual(ours, licence_of(f.read(), r"\*"))
        with gzip.open(os.path.join(extracted, "usr", DOC, "changelog.gz"), "rt", encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith("%s (%s) " % (PROGRAM, VERSION)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
