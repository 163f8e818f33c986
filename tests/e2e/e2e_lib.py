"""What the end-to-end suites share: checks, the per-start sandbox, the
helper, a WebDriver client (standard library only), and for the page suites
one program start with the page booted, the layout probe and screenshots."""

import argparse
import base64
import contextlib
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

TITLE = "Varnelo Ordalis"
SOURCE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = ("com.quorlin.app", "close-behavior.json")

failures = []


def check(what, got, want):
    if got == want:
        print("ok   %s" % what)
    else:
        print("FAIL %s\n     got:  %r\n     want: %r" % (what, got, want))
        failures.append(what)


def poll(probe, want, timeout=10.0):
    """Polls `probe` until it gives `want` or the time is up; its last value."""
    deadline = time.time() + timeout
    got = probe()
    while got != want and time.time() < deadline:
        time.sleep(0.05)
        got = probe()
    return got


def settles(probe, want, timeout=10.0):
    """Whether `probe` gives `want` within the time."""
    return poll(probe, want, timeout) == want


def wait_for(what, probe, want, timeout=10.0):
    """Polls `probe` until it gives `want`, then checks the last value."""
    got = poll(probe, want, timeout)
    check(what, got, want)
    return got


class StartupTrace:
    """The steps of a start that ORDALIS_STARTUP_TRACE prints, read from the
    program's error stream (which is drained to its end, so it never fills)."""

    LAST = "view: first drawing after the page's paint"

    def __init__(self, proc):
        self.lines = []
        self.done = threading.Event()
        threading.Thread(target=self._read, args=(proc.stderr,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            if line.startswith("startup "):
                self.lines.append(line.rstrip("\n"))
                if line.rstrip("\n").endswith(self.LAST):
                    self.done.set()
        self.done.set()

    def report(self, timeout=10):
        self.done.wait(timeout)
        for line in self.lines:
            print("     " + line)


def first_paint(program, helper, box, at_paint=None):
    """One start of the program as a person's (no WebDriver), traced: when
    its window was on the screen and when the page had painted there, in ms
    from the start (None when it did not within 30 s), and the lines of its
    start-up trace. With `at_paint`, what at_paint(proc) answers once the
    paint is seen is given too, under "at_paint". The program is ended
    afterwards."""
    box.env["ORDALIS_STARTUP_TRACE"] = "1"
    paint = subprocess.Popen([helper, "first-paint", TITLE, "30000"], stdout=subprocess.PIPE, text=True)
    started = time.time() * 1000
    proc = subprocess.Popen([program], env=box.env, cwd=box.root, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    try:
        trace = StartupTrace(proc)
        seen = json.loads(paint.communicate(timeout=40)[0])
        times = {k: seen[k] - started if seen[k] else None for k in ("mapped", "painted")}
        if at_paint:
            times["at_paint"] = at_paint(proc)
        trace.done.wait(10)
        return times, list(trace.lines)
    finally:
        proc.kill()
        proc.wait()


def exit_code():
    """The suite's exit status: 1 when any check failed."""
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


class Sandbox:
    """A fresh HOME with its XDG folders, LANG and TZ for one program start."""

    def __init__(self, name, base=None):
        # `base` puts it on a chosen disk: the trash does not work on tmpfs.
        if base:
            os.makedirs(base, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="ordalis-e2e-%s-" % name, dir=base)
        self.env = dict(os.environ)
        self.env.update(
            HOME=self.root,
            XDG_CONFIG_HOME=os.path.join(self.root, "config"),
            XDG_DATA_HOME=os.path.join(self.root, "data"),
            XDG_CACHE_HOME=os.path.join(self.root, "cache"),
            XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"),
            LANG="C.UTF-8",
            TZ="UTC",
            # GTK and WebKit keep caches alive to the end on purpose.
            ASAN_OPTIONS="detect_leaks=0",
            GTK_A11Y="none",
            NO_AT_BRIDGE="1",
        )
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def settings_path(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], *SETTINGS)

    def settings(self):
        try:
            with open(self.settings_path(), "rb") as f:
                return f.read().decode()
        except FileNotFoundError:
            return None

    def write_settings(self, text):
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        with open(self.settings_path(), "w") as f:
            f.write(text)

    def trashed(self):
        """What the sandbox's freedesktop trash holds: {the name under
        Trash/files: the path it came from, as its .trashinfo records it}."""
        trash_dir = os.path.join(self.env["XDG_DATA_HOME"], "Trash")
        info_dir = os.path.join(trash_dir, "info")
        origins = {}
        for entry in sorted(os.listdir(info_dir)) if os.path.isdir(info_dir) else []:
            with open(os.path.join(info_dir, entry), encoding="utf-8") as f:
                lines = f.read().splitlines()
            path = [urllib.parse.unquote(line[5:]) for line in lines if line.startswith("Path=")]
            origins[entry[:-len(".trashinfo")]] = path[0] if path else None
        return origins

    def trash_file(self, name):
        """The path of one entry of the trash, by its name there."""
        return os.path.join(self.env["XDG_DATA_HOME"], "Trash", "files", name)

    def users(self):
        """The processes started with this sandbox's environment that are
        still running."""
        home = ("HOME=%s\0" % self.root).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if home in f.read():
                        found.append(int(entry))
            except OSError:  # gone, or not ours to read
                pass
        return found

    def cleanup(self):
        # A program that ended leaves its web and network processes behind
        # for a moment, and they still write their caches here: removed
        # before they are gone, the sandbox came back in the system's
        # temporary folder. They are waited for, a while at most.
        deadline = time.monotonic() + 10
        while self.users() and time.monotonic() < deadline:
            time.sleep(0.1)
        shutil.rmtree(self.root, ignore_errors=True)


# ---- the keyboard and the pointer, as the X server's own events ---------------
#
# WebDriver's key actions reach the page as the driver makes them; a real
# key press goes through the toolkit and the engine, which report some keys
# otherwise (WebKitGTK gives Shift+Tab as the key "Unidentified").


def keys(*names):
    """Presses and lets go each key in turn, to whatever has the X focus
    (xdotool names: "Tab", "shift+Tab", "Return", "Escape", "space")."""
    subprocess.run(["xdotool", "key", "--delay", "80", *names], check=True, timeout=20)
    time.sleep(0.2)


def pointer_away():
    """The pointer to the screen's far corner, off the window."""
    subprocess.run(["xdotool", "mousemove", "--sync", "100000", "100000"], check=True, timeout=20)


class Helper:
    def __init__(self, path):
        self.path = path

    def run(self, *args):
        # A test tool that lives for one request: its leaks are no finding.
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        out = subprocess.run([self.path, *args], capture_output=True, text=True, timeout=20, env=env)
        if out.returncode != 0:
            raise RuntimeError("e2e_helper %s: %s" % (" ".join(args), out.stderr.strip()))
        return out.stdout.strip()

    def json(self, *args):
        return json.loads(self.run(*args))

    def window_state(self):
        return self.run("window-state", TITLE).split(" ")[0]

    def a11y(self, *args, timeout=10.0):
        """An a11y-* or dialog-* command, retried while its element or box is
        not there yet (exit 3); None when it never came."""
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        deadline = time.time() + timeout
        while True:
            out = subprocess.run([self.path, *args], capture_output=True, text=True, timeout=30, env=env)
            if out.returncode == 0:
                return out.stdout.strip()
            if out.returncode != 3:
                raise RuntimeError("e2e_helper %s: %s" % (" ".join(args), out.stderr.strip()))
            if time.time() >= deadline:
                return None
            time.sleep(0.1)

    def dialog(self):
        """The program's open message box: title, modal, text, fields and
        buttons; None when none is open."""
        return json.loads(self.run("dialog", TITLE))


# ---- WebDriver ------------------------------------------------------------------


class WebDriver:
    def __init__(self, binary, program, env):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}}
        # The free port is found by binding and letting go, and on a busy
        # machine the session's request has met a closed connection (a
        # port taken between, or a driver not yet serving): a fresh driver
        # on a fresh port is tried then, up to three in all. Any other
        # fault ends the run.
        for attempt in range(3):
            self.start(binary, env)
            try:
                reply = self.request("POST", "/session", caps, timeout=60)
                break
            except (ConnectionError, urllib.error.URLError):
                self.stop()
                if attempt == 2:
                    raise
        self.session = reply["sessionId"]
        # What the program told the driver about itself (browserName, browserVersion).
        self.capabilities = reply.get("capabilities", {})

    def start(self, binary, env):
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        self.port = sock.getsockname()[1]
        sock.close()
        self.proc = subprocess.Popen([binary, "--port=%d" % self.port], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                break
            except OSError:
                time.sleep(0.1)

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as f:
                return json.loads(f.read())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError("WebDriver %s %s: %s" % (method, path, e.read().decode()))

    def s(self, method, path, body=None, timeout=30):
        return self.request(method, "/session/%s%s" % (self.session, path), body, timeout)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args):
        """The outcome of window.ordalisHost.invoke as the page sees it."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.ordalisHost.invoke(arguments[0], arguments[1]).then("
            "  (v) => done({ok: JSON.stringify(v)}),"
            "  (e) => done({rejected: e, type: typeof e, isError: e instanceof Error}));",
            cmd, args)

    def element(self, css):
        return self.s("POST", "/element", {"using": "css selector", "value": css})

    def click(self, css):
        self.click_ref(self.element(css))

    def click_ref(self, ref):
        """A real click on an element reference (as a script returns it)."""
        self.s("POST", "/element/%s/click" % list(ref.values())[0], {})

    def double_click_ref(self, ref):
        press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self.s("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "origin": ref, "x": 0, "y": 0}] + press + press}]})
        self.s("DELETE", "/actions")

    def press(self, *keys):
        """Keys pressed and let go one after another, as the keyboard sends
        them to whatever has the focus (WebDriver key values: "\ue004" Tab,
        "\ue007" Enter, "\ue008" Shift, " " Space); a tuple is a chord,
        held down together."""
        actions = []
        for key in keys:
            chord = key if isinstance(key, tuple) else (key,)
            actions += [{"type": "keyDown", "value": k} for k in chord]
            actions += [{"type": "keyUp", "value": k} for k in reversed(chord)]
        self.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.s("DELETE", "/actions")

    def prompt_text(self):
        """The text of the open alert or confirm box, None when none is open."""
        try:
            return self.s("GET", "/alert/text")
        except RuntimeError as e:
            if "no such alert" in str(e):
                return None
            raise

    def accept_prompt(self):
        self.s("POST", "/alert/accept", {})

    def end_session(self):
        """Ends the session: the program closes its view and quits."""
        self.request("DELETE", "/session/%s" % self.session)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


# ---- the page suites ------------------------------------------------------------

# The smallest window and the default one.
SIZES = ((920, 620), (1080, 740))

# Layout faults at one window size (the probe's own comment says which).
with open(os.path.join(SOURCE, "layout_probe.js"), encoding="utf-8") as _probe:
    LAYOUT_PROBE = _probe.read()


def layout_faults(driver):
    """What LAYOUT_PROBE finds on the page as it is shown now; [] when none."""
    return driver.run(LAYOUT_PROBE)


def text(driver, element_id):
    return driver.run("return document.getElementById(arguments[0]).textContent", element_id)


class Shots:
    """The web view's own pictures of what it shows, named by window size."""

    def __init__(self, driver, folder):
        self.driver, self.folder = driver, folder
        if folder:
            os.makedirs(folder, exist_ok=True)

    def take(self, name):
        if not self.folder:
            return
        # The pictures are for a person to look at, not a check: a web view too
        # busy to take one (a loaded machine, a sanitized build) is noted only.
        try:
            self.driver.run_async("const done = arguments[0];"
                                  "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
            rect = self.driver.s("GET", "/window/rect")
            picture = base64.b64decode(self.driver.s("GET", "/screenshot"))
        except RuntimeError as e:
            print("note: no screenshot %s: %s" % (name, e))
            return
        with open(os.path.join(self.folder, "%dx%d-%s.png" % (rect["width"], rect["height"], name)), "wb") as f:
            f.write(picture)


def resize(driver, width, height):
    driver.s("POST", "/window/rect", {"width": width, "height": height})
    wait_for("the window is %d x %d" % (width, height), lambda: driver.run("return [innerWidth, innerHeight]"),
             [width, height])


class PageRun:
    """One start of the program: its sandbox `box`, the WebDriver `driver`
    and `shots`, the screenshots kept under --artifacts/page-shots."""

    def __init__(self, box, driver, shots):
        self.box, self.driver, self.shots = box, driver, shots

    def open_view(self, view):
        """Shows a view by a click on its navigation item."""
        self.driver.click("#nav .nav-item[data-view='%s']" % view)
        wait_for("the %s view is shown" % view, lambda: self.driver.run(
            "return document.getElementById(arguments[0]).classList.contains('active')", "view-" + view), True)

    def pick_folder(self, button, path, label):
        """Picks `path` through the in-page file browser: `button` opens it,
        the path is typed into its path field and chosen; `label` (an element
        id) must then show it."""
        # The field keeps the last opening's path until this opening's
        # listing comes: emptied first, it tells when that has come, so the
        # listing cannot overwrite the path typed below.
        self.driver.run("document.getElementById('fp-path').value = ''")
        self.driver.click(button)
        wait_for("the file browser opens", lambda: self.driver.run(
            "return !document.getElementById('fp-modal').classList.contains('hidden')"
            " && document.getElementById('fp-path').value !== ''"), True)
        self.driver.run("document.getElementById('fp-path').value = arguments[0]", path)
        self.driver.click("#fp-confirm")
        wait_for("the view shows the folder picked", lambda: text(self.driver, label), path)


@contextlib.contextmanager
def program(args, name):
    """Starts the program in a fresh sandbox (on the disk of --artifacts, where
    the trash works) under WebDriver, waits for the page to boot, and yields a
    PageRun; ends the session and removes the sandbox afterwards."""
    box = Sandbox(name, base=args.artifacts)
    driver = None
    try:
        driver = WebDriver(args.webdriver, args.program, box.env)
        shots = Shots(driver, args.artifacts and os.path.join(args.artifacts, "page-shots"))
        # A sanitized program on a loaded machine can take long to show its page.
        wait_for("the page boots with its version", lambda: text(driver, "version"), "v1.1.0", timeout=60)
        yield PageRun(box, driver, shots)
    finally:
        if driver:
            try:
                driver.end_session()
            except RuntimeError:
                pass
            driver.stop()
        box.cleanup()


def page_suite(run):
    """The command line of a page suite (--program, --webdriver, --helper,
    --artifacts): skips with 77 without a display or WebKitWebDriver, runs run(args), and
    answers the exit status. An exception fails the suite with its text."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver")
    parser.add_argument("--helper")
    parser.add_argument("--artifacts")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("skip: no X display (run under xvfb-run)")
        return 77
    if not args.webdriver:
        print("skip: WebKitWebDriver is not installed")
        return 77
    try:
        run(args)
    except Exception as e:
        print("FAIL: %r" % e)
        failures.append("exception")
    return exit_code()
