#!/usr/bin/env python3
"""End-to-end checks of the desktop program, standard library only.

Runs inside `xvfb-run -a dbus-run-session --` (see CMakeLists.txt). Each
phase starts the real program with its own HOME, XDG folders, LANG and TZ:

  page     WebKitWebDriver drives the program (--automation): the embedded
           page, the bridge, the hardening, the close question and the tray's
           left click, then resolve_close quit ends it.
  tray     a normal instance with a stand-in StatusNotifierWatcher: the
           tray's properties and menu, the settings file, the hand-over to
           a second launch, "退出"; the run keeps only the setting and the
           log, and its log holds no warning.
  trayless no watcher on the bus and no tray: a remembered tray is not
           taken, the close button asks, its tray answer minimises the
           window instead of hiding it, its quit answer ends the program;
           the theme's icon is the window's.
  latetray a watcher that comes after the start gets the tray item, and
           the close button hides the window from then on.
  fallback no watcher on the bus: the program still starts (GtkStatusIcon)
           and the close button with the setting quit ends it with 0.
  nobus    no session bus: a second launch runs beside the first, and each
           says so in the log.
  dialogs  a normal start driven over the accessibility bus like a user:
           the page's confirm and alert are message boxes of the window,
           which take the keyboard and give it back to the page.
  log      what stands at the log file's path: a link or a FIFO ends
           start-up with 101 at once; a log folder that cannot be made
           ends it with that folder's own error; a link put there later is
           not followed when the full log starts again.
  signals  SIGTERM, SIGINT and SIGHUP end the program with 0, as 退出 does;
           with WebDriver, SIGTERM in the middle of a copy leaves nothing
           of it.

--no-display runs only the checks that need no display: --help and
--version answer and exit 0, an unknown option exits 1, and a start
without a display gives 101.
"""

import argparse
import glob
import json
import os
import signal
import struct
import subprocess
import sys
import threading
import time
import zlib
from stat import S_ISFIFO

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from held_files import writes_in  # noqa: E402
from e2e_lib import (SOURCE, TITLE, Helper, Sandbox, StartupTrace, WebDriver, check, exit_code, failures, keys, pointer_away,
                     wait_for)

ICONS = os.path.join(SOURCE, "..", "..", "icons")
ICON = os.path.join(ICONS, "16x16.png")
# Both parts of WM_CLASS are the identifier, which the launcher is named by
# and its StartupWMClass says.
WINDOW_CLASS = ["com.quorlin.app", "com.quorlin.app"]


class HelperLines:
    """A helper command that runs beside a phase: it prints "ready", then
    one line per thing it saw; the lines that start with `prefix` are kept,
    without it."""

    def __init__(self, helper, command, prefix):
        self.proc = subprocess.Popen([helper.path, command], stdout=subprocess.PIPE, text=True)
        self.prefix = prefix
        self.items = []
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("e2e_helper %s did not start" % command)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith(self.prefix):
                self.items.append(line[len(self.prefix):].strip())

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Watcher(HelperLines):
    """The stand-in StatusNotifierWatcher; collects registered items."""

    def __init__(self, helper):
        super().__init__(helper, "watch", "registered ")

    def wait_item(self, timeout=20.0):
        deadline = time.time() + timeout
        while not self.items and time.time() < deadline:
            time.sleep(0.05)
        return self.items[-1] if self.items else None


def png_rgba(path):
    """The pixels of an 8-bit RGBA, non-interlaced PNG (the icon's form)."""
    data = open(path, "rb").read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 6
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, out, prev = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return width, height, bytes(out)


def argb_crc(rgba):
    """The CRC-32 of RGBA pixels as A, R, G, B bytes, as window-props gives it."""
    return zlib.crc32(b"".join(bytes([rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]])
                               for i in range(0, len(rgba), 4)))


def built_in_icons():
    """{edge: the pixel CRCs of the icons/ images of that size}: what the
    program builds in as its window icon."""
    sizes = {}
    for path in glob.glob(os.path.join(ICONS, "**", "*.png"), recursive=True):
        width, height, rgba = png_rgba(path)
        if width == height:
            sizes.setdefault(width, set()).add(argb_crc(rgba))
    return sizes


def write_png(path, size, pixel):
    """A square 8-bit RGBA image of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + pixel * size for _ in range(size))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def menu_summary(node):
    """(label or "-" for a separator, tick, children) per entry."""
    props = node["props"]
    label = "-" if props.get("type") == "separator" else props.get("label")
    entry = [label]
    if props.get("toggle-type") == "checkmark":
        entry.append(props.get("toggle-state"))
    if node["children"]:
        entry.append(props.get("children-display"))
        entry.append([menu_summary(c) for c in node["children"]])
    return entry


def menu_ids(node, found=None):
    found = {} if found is None else found
    for child in node["children"]:
        label = child["props"].get("label")
        if label:
            found[label] = child["id"]
        menu_ids(child, found)
    return found


def ticks(helper, service):
    layout = helper.json("layout", service, "/MenuBar")
    submenu = [c for c in layout["children"] if c["children"]][0]
    return [c["props"].get("toggle-state") for c in submenu["children"]]


def rejected(text):
    return {"rejected": text, "type": "string", "isError": False}


def end_leftover(pid):
    """A driver's program must not outlive a failed phase: the next launch
    would hand over to it instead of starting."""
    if pid is None:
        return
    try:
        os.kill(pid, 9)
    except ProcessLookupError:  # it ended by itself, as it should
        pass


def page_phase(args, helper):
    box = Sandbox("page")
    watcher = Watcher(helper)
    driver = WebDriver(args.webdriver, args.program, box.env)
    pid = None
    try:
        service = watcher.wait_item()
        check("the automation instance registers its tray item", service is not None, True)
        pid = int(service.split("-")[1])

        check("the page comes from the embedded files", driver.s("GET", "/url"), "ordalis://app/index.html")
        wait_for("the page shows the version it asked for",
                 lambda: driver.run("return document.getElementById('version').textContent"), "v1.1.0")
        check("app_version answers through the bridge", driver.invoke("app_version", {}), {"ok": '{"version":"1.1.0"}'})
        # The driver writes the version its own way ("1.1" for 1.1.0).
        check("the window host tells the driver its name and the version app_version answers",
              [driver.capabilities.get("browserName"), version_parts(driver.capabilities.get("browserVersion", ""))],
              [TITLE, version_parts("1.1.0")])
        check("the host object is frozen and cannot be replaced", driver.run(
            "const h = window.ordalisHost; try { window.ordalisHost = null; } catch (e) {}"
            "return [Object.isFrozen(h), window.ordalisHost === h, Object.keys(h).sort().join()]"),
            [True, True, "invoke,listen"])
        check("the four files are served with their media types", driver.run_async(
            "const done = arguments[0];"
            "Promise.all(['index.html', 'app.js', 'style.css', 'logo.png', 'missing.txt', 'shim.js'].map("
            "  (p) => fetch(p).then((r) => [p, r.status, r.headers.get('content-type')])))"
            ".then(done, (e) => done(String(e)));"),
            [["index.html", 200, "text/html"], ["app.js", 200, "text/javascript"],
             ["style.css", 200, "text/css"], ["logo.png", 200, "image/png"], ["missing.txt", 404, "text/plain"],
             ["shim.js", 404, "text/plain"]])
        check("the served files are the frontend's bytes", driver.run_async(
            "const done = arguments[0];"
            "Promise.all(['index.html', 'app.js', 'style.css', 'logo.png'].map("
            "  (p) => fetch(p).then((r) => r.arrayBuffer()).then((b) => b.byteLength))).then(done);"),
            [os.path.getsize(os.path.join(os.path.dirname(args.program), "frontend", f))
             for f in ("index.html", "app.js", "style.css", "logo.png")])

        # Native text reaches the page only as data: a name full of quote,
        # script and line-end characters comes back byte for byte in the
        # rejection that quotes it.
        nasty = "x\"'\\</script><script>alert(1)</script>\u2028\u2029${1}`\n\t\u0000😀ü"
        check("rejections are the bare text of unknown commands",
              driver.invoke("no_such_command", {}), rejected("Command no_such_command not found"))
        check("native text with script characters arrives as text",
              driver.invoke(nasty, {}), rejected("Command %s not found" % nasty))
        check("a command's own refusal arrives as the bare text",
              driver.invoke("resolve_close", {"action": "Tray", "remember": True}),
              rejected("action 必须是 tray 或 quit"))
        check("get_close_action starts at ask", driver.invoke("get_close_action", {}), {"ok": '{"action":"ask"}'})

        job_order(driver, box)
        long_messages(driver, box)

        # Before the checks below leave their traces on the page.
        if args.artifacts:
            os.makedirs(args.artifacts, exist_ok=True)
            shot = os.path.join(args.artifacts, "window.png")
            time.sleep(1.0)  # the web view paints a moment after the page has loaded
            helper.run("screenshot", shot)
            print("     screenshot: %s" % shot)

        # Hardening.
        check("an inline script injected into the page does not run", driver.run(
            "const s = document.createElement('script'); s.textContent = 'window.__ran = 1;';"
            "document.body.appendChild(s); return window.__ran === undefined;"), True)
        driver.run("window.__still_here = 1; location.href = 'http://127.0.0.1:9/';")
        time.sleep(0.5)
        driver.run("location.href = 'ordalis://elsewhere/index.html';")
        time.sleep(0.5)
        check("navigation off the embedded pages is refused",
              [driver.s("GET", "/url"), driver.run("return window.__still_here")], ["ordalis://app/index.html", 1])
        check("window.open opens nothing", [driver.run("return window.open('ordalis://app/index.html') === null"),
                                            len(driver.s("GET", "/window/handles"))], [True, 1])
        foreign_frame(driver, box)
        check("the window is 1080 x 740", helper.run("window-state", TITLE), "viewable 1080x740")
        driver.s("POST", "/window/rect", {"width": 600, "height": 400})
        time.sleep(0.3)
        rect = driver.s("GET", "/window/rect")
        check("it cannot be made smaller than 920 x 620", [rect["width"], rect["height"]], [920, 620])
        driver.s("POST", "/window/rect", {"width": 1080, "height": 740})

        # The close button under ask: the page asks; its answer tray with
        # remember saves the file and hides the window.
        helper.run("close-window", TITLE)
        wait_for("a close request under ask shows the page's question", lambda: driver.run(
            "return !document.getElementById('close-ask-modal').classList.contains('hidden')"), True)
        check("the window stays while the page asks", helper.window_state(), "viewable")
        driver.click("#close-remember")
        # The answer hides the window, and a driver click that is still
        # waiting on a hidden view may never come back: the page clicks it
        # once the driver has its reply.
        driver.run("setTimeout(() => document.getElementById('close-tray').click(), 0)")
        wait_for("answering tray hides the window", helper.window_state, "unmapped")
        wait_for("remember saves the answer", box.settings, '{"action":"tray"}')
        check("the tray's ticks stay where its menu put them", ticks(helper, service), [1, 0, 0])
        helper.run("activate", service)
        wait_for("the tray's left click brings the window back", helper.window_state, "viewable")
        helper.run("close-window", TITLE)
        wait_for("under tray the close button hides the window", helper.window_state, "unmapped")
        check("and asks nothing", driver.run(
            "return document.getElementById('close-ask-modal').classList.contains('hidden')"), True)
        helper.run("activate", service)
        wait_for("shown again", helper.window_state, "viewable")

        try:
            # The program may end before the page hears the answer.
            driver.invoke("resolve_close", {"action": "quit", "remember": False})
        except RuntimeError:
            pass
        wait_for("and the program ends", lambda: os.path.exists("/proc/%d" % pid), False)
        check("a choice without remember leaves the file", box.settings(), '{"action":"tray"}')
    finally:
        end_leftover(pid)
        driver.stop()
        watcher.stop()
        box.cleanup()


def version_parts(text):
    """1.1.0 as [1, 1]: the numbers, trailing zeros dropped."""
    parts = [int(p) for p in text.split(".") if p.isdigit()]
    while parts and parts[-1] == 0:
        parts.pop()
    return parts


def log_path(box):
    return os.path.join(box.env["XDG_DATA_HOME"], "com.quorlin.app", "logs", "Varnelo Ordalis.log")


def crash_records(box, path=None):
    """How many records of a crashed page the log holds."""
    try:
        with open(path or log_path(box), "rb") as f:
            return f.read().decode(errors="replace").count("web process")
    except FileNotFoundError:
        return 0


def session_end_phase(args, helper):
    """Ending the WebDriver session closes the view, and that ends the program."""
    box = Sandbox("session")
    watcher = Watcher(helper)
    driver = WebDriver(args.webdriver, args.program, box.env)
    pid = None
    try:
        service = watcher.wait_item()
        pid = int(service.split("-")[1])
        driver.end_session()
        wait_for("ending the session ends the program", lambda: os.path.exists("/proc/%d" % pid), False)
    finally:
        end_leftover(pid)
        driver.stop()
        watcher.stop()
        box.cleanup()


def job_order(driver, box):
    """Every job's answer reaches the page before any event of that job."""
    # A folder that does not exist fails the command's own checks: no job.
    probe = driver.invoke("dup_start", {"dir": os.path.join(box.root, "absent"), "minSizeMb": 0, "skipHidden": False})
    if "rejected" in probe and "尚未实现" in probe["rejected"]:
        print("skip job ordering: no start command is built yet")
        return
    # An empty folder: the job ends at once, so its events chase the answer
    # through the same deliveries.
    folder = os.path.join(box.root, "scan")
    os.makedirs(folder)
    result = driver.run_async(
        "const [dir, n, done] = arguments; const known = new Set(); const seen = []; let finished = 0;"
        "const note = (kind) => (m) => {"
        "  seen.push([kind, known.has(m.payload.jobId), m.event, Object.keys(m.payload).join()]);"
        "  if (kind === 'done' && ++finished === n) done(seen);"
        "};"
        "window.ordalisHost.listen('dup-progress', note('progress'));"
        "window.ordalisHost.listen('dup-done', note('done'));"
        "window.ordalisHost.listen('dup-failed', note('done'));"
        "for (let i = 0; i < n; i++) {"
        "  window.ordalisHost.invoke('dup_start', {dir, minSizeMb: 0, skipHidden: false})"
        "    .then((r) => known.add(r.jobId), (e) => done(['rejected', e]));"
        "}", folder, 40)
    late = [r for r in result if r[1] is not True]
    check("every job event came after its answer (%d events)" % len(result), late[:3], [])
    keys = sorted({(r[2], r[3]) for r in result})
    check("event payloads keep their keys sorted", [k for k in keys if k[1].split(",") != sorted(k[1].split(","))], [])


def long_messages(driver, box):
    """Answers, events and arguments of megabytes travel whole and exact."""
    # Every kind of character a piece could be cut inside: multi-byte ones,
    # escapes, a pair of surrogates, the two line ends JavaScript knows.
    unit = "中\"\\\n😀ab\u2028\u2029</script>\t'é"
    copies = 3 * 1024 * 1024 // len(unit.encode())
    whole = unit * copies
    source = os.path.join(box.root, "long.txt")
    with open(source, "w", encoding="utf-8", newline="") as f:
        f.write(whole)
    written = os.path.join(box.root, "written.txt")
    read = driver.run_async(
        "const [path, unit, copies, target, done] = arguments;"
        "const want = unit.repeat(copies);"
        "window.ordalisHost.invoke('read_text_file', {path, maxBytes: null}).then((r) =>"
        "  window.ordalisHost.invoke('write_text_file', {path: target, content: r.content + '|end'}).then(() =>"
        "    done([r.content.length, r.content === want, Object.keys(r).join()])),"
        "  (e) => done(['rejected', e]));", source, unit, copies, written)
    check("a text of 3 MB read through the bridge is the file's text", read, [len(whole.encode("utf-16-le")) // 2, True, "content"])
    with open(written, encoding="utf-8", newline="") as f:
        check("and written back through it, the same bytes", f.read() == whole + "|end", True)

    # A long list inside an answer: a folder of 4,000 files with names that
    # need escapes.
    folder = os.path.join(box.root, "many")
    os.makedirs(folder)
    names = ['f"\\中😀 %04d %s' % (k, "é" * (k % 7)) for k in range(4000)]
    for name in names:
        open(os.path.join(folder, name), "w").close()
    listed = driver.run_async(
        "const [path, done] = arguments;"
        "window.ordalisHost.invoke('browse_dir', {path, showFiles: true, skipHidden: false}).then((r) =>"
        "  done([r.path, r.files.map((f) => f.name), [...new Set(r.files.map((f) => Object.keys(f).join()))]]),"
        "  (e) => done(['rejected', e]));", folder)
    check("a listing of 4,000 files arrives whole", [listed[0], sorted(listed[1])], [folder, sorted(names)])
    check("its records keep their keys", [k.split(",") == sorted(k.split(",")) for k in listed[2]], [True])
    # The same files as a streamed answer, cut as it is written.
    streamed = driver.run_async(
        "const [dir, done] = arguments;"
        "window.ordalisHost.invoke('list_files_recursive', {dir, skipHidden: false}).then((r) =>"
        "  done([Object.keys(r).join(), r.files.map((f) => f.name), [...new Set(r.files.map((f) => Object.keys(f).join()))]]),"
        "  (e) => done(['rejected', e]));", folder)
    check("a streamed listing of 4,000 files arrives whole", [streamed[0], sorted(streamed[1]), streamed[2]],
          ["files", sorted(names), ["name,path,size"]])

    # A long list in a job's done event.
    empties = os.path.join(box.root, "empties")
    made = [os.path.join(empties, "folder %04d " % k + "长" * 40) for k in range(3000)]
    for path in made:
        os.makedirs(path)
    ended = driver.run_async(
        "const [dir, done] = arguments;"
        "window.ordalisHost.listen('empty-done', (m) => done([m.payload.count, m.payload.dirs, Object.keys(m.payload).join()]));"
        "window.ordalisHost.invoke('empty_start', {dir, skipHidden: false}).catch((e) => done(['rejected', e]));", empties)
    check("a done event with 3,000 folders arrives whole",
          [ended[0], sorted(ended[1]), ended[2]], [3000, sorted(made), "cancelled,count,dirs,jobId"])


def foreign_frame(driver, box):
    """A frame of another origin reaches the message handler but not the host."""
    driver.run("const f = document.createElement('iframe'); f.id = 'foreign'; f.sandbox = 'allow-scripts';"
               "f.src = 'index.html'; document.body.appendChild(f);")
    wait_for("the sandboxed frame loads", lambda: driver.run(
        "try { return document.getElementById('foreign').contentWindow.length >= 0; } catch (e) { return false; }"),
        True)
    time.sleep(0.5)
    driver.s("POST", "/frame", {"id": driver.element("#foreign")})
    try:
        check("the host object is not in a frame", driver.run("return typeof window.ordalisHost"), "undefined")
        driver.run(
            "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ordalis;"
            "if (!h) return;"
            "const args = JSON.stringify({action: 'tray', remember: true});"
            "h.postMessage(JSON.stringify({id: 1, cmd: 'resolve_close', args}));"
            "h.postMessage(JSON.stringify({token: 'guess', id: 2, cmd: 'resolve_close', args}));")
    finally:
        driver.s("POST", "/frame/parent", {})
    time.sleep(1.0)
    check("a command from a foreign frame runs nothing",
          [box.settings(), driver.invoke("get_close_action", {})], [None, {"ok": '{"action":"ask"}'}])
    check("the frame is gone again", driver.run(
        "document.getElementById('foreign').remove(); return document.querySelectorAll('iframe').length"), 0)


# ---- the tray and the hand-over -------------------------------------------------


def start_program(args, box, *extra):
    return subprocess.Popen([args.program, *extra], env=box.env, cwd=box.root,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def stop(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def web_processes(root):
    """The WebKit web processes among the descendants of `root`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), comm))
    found, todo = [], [root]
    while todo:
        for pid, comm in children.get(todo.pop(), []):
            todo.append(pid)
            if comm.startswith("WebKitWebProces"):
                found.append(pid)
    return found


def kept_files(box):
    """Every file under the sandbox's HOME but the runtime folder, as paths
    relative to it."""
    found = []
    for top, dirs, files in os.walk(box.root):
        if top == box.root:
            dirs[:] = [d for d in dirs if os.path.join(top, d) != box.env["XDG_RUNTIME_DIR"]]
        found += [os.path.relpath(os.path.join(top, f), box.root) for f in files]
    return sorted(found)


def tray_phase(args, helper):
    box = Sandbox("tray")
    box.write_settings('{"action":"tray"}')
    watcher = Watcher(helper)
    box.env["ORDALIS_STARTUP_TRACE"] = "1"
    paint = subprocess.Popen([helper.path, "first-paint", TITLE, "30000"], stdout=subprocess.PIPE, text=True)
    started = time.time() * 1000
    proc = start_program(args, box)
    trace = StartupTrace(proc)
    try:
        service = watcher.wait_item()
        check("the program registers its tray item with the watcher", service is not None, True)
        first = json.loads(paint.communicate(timeout=40)[0])
        # A report, not a check: the benchmark's business.
        print("     start-up: window on the screen after %s ms, page painted after %s ms" % tuple(
            "%.0f" % (first[k] - started) if first[k] else "-" for k in ("mapped", "painted")))
        trace.report()
        # The page's background is #0a0f12, of lightness 0.05.
        check("before the page paints the window shows nothing lighter than its background (%.2f)"
              % first["lightest"], first["painted"] is not None and first["lightest"] < 0.1, True)
        props = helper.json("props", service)
        width, height, rgba = png_rgba(ICON)
        argb = b"".join(bytes([rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]]) for i in range(0, len(rgba), 4))
        check("the tray item's properties", {k: props[k] for k in ("Id", "Title", "Status", "ItemIsMenu", "Menu")},
              {"Id": "main-tray", "Title": TITLE, "Status": "Active", "ItemIsMenu": False, "Menu": "/MenuBar"})
        check("its tooltip", props["ToolTip"][2], TITLE)
        check("its icon is the 16 x 16 pixels as ARGB in network order",
              [[w, h, bytes(p)] for w, h, p in props["IconPixmap"]], [[16, 16, argb]])

        layout = helper.json("layout", service, "/MenuBar")
        check("the menu's entries, the saved setting ticked from the start", menu_summary(layout), [None, "submenu", [
            ["显示主窗口"], ["-"],
            ["关闭按钮行为", "submenu", [["每次询问", 0], ["最小化到托盘（后台运行）", 1], ["直接退出", 0]]],
            ["-"], ["退出"]]])
        ids = menu_ids(layout)

        wait_for("the window opens", helper.window_state, "viewable")
        window = helper.json("window-props", TITLE)
        check("the window's class is the launcher's", window["class"], WINDOW_CLASS)
        sizes = built_in_icons()
        check("with no icon in the theme the window has every built-in size",
              [[w, h, crc in sizes.get(w, ())] for w, h, crc in window["icons"]],
              [[w, w, True] for w in sorted(sizes)])
        helper.run("close-window", TITLE)
        wait_for("with the saved setting tray the close button hides the window", helper.window_state, "unmapped")

        started = time.time()
        second = subprocess.run([args.program, box.root], env=box.env, cwd=box.root, capture_output=True,
                                text=True, timeout=30)
        took = time.time() - started
        check("a second launch (with a path) hands over and exits 0", second.returncode, 0)
        check("within a second (took %.2f s)" % took, took < args.handover_limit, True)
        # Where its time went, should it ever be slow.
        print("     second launch: " + "; ".join(
            " ".join(line.split()[1:]) for line in second.stderr.splitlines() if line.startswith("startup ")))
        wait_for("the hand-over brings the hidden window back", helper.window_state, "viewable")

        for label, want_file, want_ticks in (
                ("每次询问", '{"action":"ask"}', [1, 0, 0]),
                ("每次询问", '{"action":"ask"}', [1, 0, 0]),
                ("直接退出", '{"action":"quit"}', [0, 0, 1]),
                ("最小化到托盘（后台运行）", '{"action":"tray"}', [0, 1, 0])):
            if os.path.exists(box.settings_path()):
                os.remove(box.settings_path())
            helper.run("click", service, "/MenuBar", str(ids[label]))
            wait_for("choosing %s saves the file" % label, box.settings, want_file)
            wait_for("and ticks only it", lambda: ticks(helper, service), want_ticks)

        helper.run("close-window", TITLE)
        wait_for("the tray choice holds for the close button", helper.window_state, "unmapped")
        helper.run("click", service, "/MenuBar", str(ids["显示主窗口"]))
        wait_for("显示主窗口 shows the window", helper.window_state, "viewable")

        log_dir = os.path.join(box.env["XDG_DATA_HOME"], "com.quorlin.app", "logs")
        logs = os.listdir(log_dir) if os.path.isdir(log_dir) else []
        check("one log file in the log folder, within its size", [len(logs) == 1] + [
            os.path.getsize(os.path.join(log_dir, f)) <= 40000 for f in logs], [True, True])

        # With the page gone the question cannot be asked: the close button
        # must not leave a window that does nothing.
        helper.run("click", service, "/MenuBar", str(ids["每次询问"]))
        wait_for("back to ask", box.settings, '{"action":"ask"}')
        # The page is loaded again at once after a crash, but a page that
        # dies again soon after waits: meanwhile it is gone.
        web = web_processes(proc.pid)
        check("the page runs in a web process of the program", len(web) > 0, True)
        for pid in web:
            os.kill(pid, 9)
        wait_for("the crash is logged", lambda: crash_records(box), 1)
        again = wait_for("the page comes back in a new web process at once",
                         lambda: [p for p in web_processes(proc.pid) if p not in web] != [], True)
        gone = web
        if again:
            # Killed while it starts, a web process takes the whole program
            # down with it (the engine's own doing): let it come up first.
            time.sleep(1.5)
            gone = web_processes(proc.pid)
            for pid in gone:
                os.kill(pid, 9)
            wait_for("its next crash is logged", lambda: crash_records(box), 2)
        helper.run("close-window", TITLE)
        wait_for("under ask with the page gone the close button hides the window", helper.window_state, "unmapped")
        wait_for("a page that died again soon comes back after a pause",
                 lambda: [p for p in web_processes(proc.pid) if p not in gone] != [], True, timeout=15)

        # A choice and 退出 in one go: the choice still reaches the file
        # before the program ends.
        subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/MenuBar",
                        "--method", "com.canonical.dbusmenu.EventGroup",
                        "[(%d, 'clicked', <0>, uint32 0), (%d, 'clicked', <0>, uint32 0)]"
                        % (ids["最小化到托盘（后台运行）"], ids["退出"])],
                       env=box.env, capture_output=True, timeout=15)
        check("退出 ends the program with 0", proc.wait(timeout=15), 0)
        check("a choice just before 退出 is saved", box.settings(), '{"action":"tray"}')
        # The page keeps nothing, and neither does the engine: the setting
        # and the log are all a run leaves (the README's list).
        check("a run keeps only the setting and the log", kept_files(box),
              ["config/com.quorlin.app/close-behavior.json", "data/com.quorlin.app/logs/Varnelo Ordalis.log"])
        with open(log_path(box), encoding="utf-8", errors="replace") as f:
            warnings = [line for line in f if "[warning]" in line or "[error]" in line and "web process" not in line]
        check("a plain start without a GPU logs no warning", warnings, [])
    finally:
        stop(proc)
        watcher.stop()
        box.cleanup()


def trayless_phase(args, helper):
    """No watcher on the bus, so no tray shows the icon, and 退出 is in no
    menu anyone sees: a remembered tray is not taken, the close button asks
    each time, its tray answer minimises the window (never hides it) for
    that close only, and its quit answer ends the program. The icon
    installed in the theme is the window's."""
    box = Sandbox("trayless")
    for key in ("GTK_A11Y", "NO_AT_BRIDGE"):  # the question is answered like a user would
        box.env.pop(key, None)
    box.write_settings('{"action":"tray"}')
    green = b"\x20\xc0\x40\xff"
    write_png(os.path.join(box.env["XDG_DATA_HOME"], "icons", "hicolor", "48x48", "apps", "com.quorlin.app.png"),
              48, green)
    minimised = HelperLines(helper, "iconify-watch", "iconify ")
    proc = start_program(args, box)
    try:
        wait_for("without a watcher the program starts", helper.window_state, "viewable", timeout=20)
        check("the page is up", helper.a11y("a11y-text", "id=version", timeout=30), "v1.1.0")
        window = helper.json("window-props", TITLE)
        check("the window's icon is the theme's, found by the launcher's name",
              [window["class"], window["icons"]], [WINDOW_CLASS, [[48, 48, argb_crc(green * 48 * 48)]]])
        for n in (1, 2):
            helper.run("close-window", TITLE)
            wait_for("close %d under a remembered tray asks again" % n, lambda: asked(helper), True, timeout=20)
            check("the user can answer tray", helper.a11y("a11y-click", "id=close-tray") is not None, True)
            wait_for("which minimises the window", lambda: minimised.items, [TITLE] * n)
            check("and does not hide it", helper.window_state(), "viewable")
        check("the remembered choice is kept", box.settings(), '{"action":"tray"}')
        helper.run("close-window", TITLE)
        check("the user can answer quit", helper.a11y("a11y-click", "id=close-quit", timeout=20) is not None, True)
        check("which ends the program with 0", proc.wait(timeout=15), 0)
        with open(log_path(box), encoding="utf-8", errors="replace") as f:
            log = f.read()
        check("the log says why once, and the minimising once",
              [log.count("no tray shows the icon: the close button asks again"), log.count("minimised to the task bar")],
              [1, 1])
    finally:
        stop(proc)
        minimised.stop()
        box.cleanup()


def asked(helper):
    """Whether the page shows its close question: its buttons are there."""
    return "最小化到托盘" in json.loads(helper.a11y("a11y-buttons", timeout=0) or "[]")


def late_tray_phase(args, helper):
    """A tray host that comes after the start is used from then on."""
    box = Sandbox("latetray")
    box.write_settings('{"action":"tray"}')
    proc = start_program(args, box)
    watcher = None
    try:
        wait_for("without a watcher the program starts", helper.window_state, "viewable", timeout=20)
        watcher = Watcher(helper)
        service = watcher.wait_item()
        check("a watcher that comes later is given the tray item", service is not None, True)
        helper.run("close-window", TITLE)
        wait_for("then the remembered tray hides the window", helper.window_state, "unmapped")
        helper.run("activate", service)
        wait_for("and the tray's left click brings it back", helper.window_state, "viewable")
        ids = menu_ids(helper.json("layout", service, "/MenuBar"))
        helper.run("click", service, "/MenuBar", str(ids["退出"]))
        check("退出 ends the program with 0", proc.wait(timeout=15), 0)
    finally:
        stop(proc)
        if watcher:
            watcher.stop()
        box.cleanup()


def fallback_phase(args, helper):
    box = Sandbox("fallback")
    box.write_settings('{"action":"quit","more":true}')
    proc = start_program(args, box)
    try:
        wait_for("without a watcher the program still starts", helper.window_state, "viewable", timeout=20)
        helper.run("close-window", TITLE)
        check("with the setting quit the close button ends the program with 0", proc.wait(timeout=15), 0)
    finally:
        stop(proc)
        box.cleanup()


def no_bus_phase(args, helper):
    """Without a session bus no launch can find another: a second one opens
    a second window in a second process, and each says so in the one log."""
    box = Sandbox("nobus")
    box.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(box.root, "no-bus")
    first = start_program(args, box)
    second = None
    try:
        wait_for("without a session bus the program starts", helper.window_state, "viewable", timeout=20)
        second = start_program(args, box)
        said = "no session bus: another launch of the program will open another window"

        def told():
            try:
                with open(log_path(box), encoding="utf-8", errors="replace") as f:
                    return f.read().count(said)
            except FileNotFoundError:
                return 0
        wait_for("each launch says once that another launch opens another window", told, 2, timeout=20)
        check("and both run", [first.poll(), second.poll()], [None, None])
    finally:
        stop(first)
        if second:
            stop(second)
        box.cleanup()


NAV_LABELS = ["首页", "文件搜索", "重复文件", "批量重命名", "磁盘空间", "智能归类", "垃圾清扫", "相似图片", "空目录清理", "目录对比",
              "哈希校验", "目录树导出", "文件名体检"]
# A card is named by all it says, title and text.
CARD_NAMES = [
    "文件搜索 按名称或文件内容找文件（支持正则），搜完直接批量移动/复制到目标文件夹。",
    "重复文件查找 三级漏斗（大小 → 头部 → 全量哈希）快速定位内容完全相同的文件，勾选冗余副本移入废纸篓。",
    "批量重命名 查找替换、正则、前后缀、序号、大小写、扩展名，规则自由组合，先预览再执行，支持一键撤销。",
    "磁盘空间分析 一眼看清哪个子目录占了多少空间，附最大文件排行，逐层下钻找回被吃掉的磁盘。",
    "智能归类 散落的文件按类型或修改月份自动归入子文件夹，先预览再移动，支持一键撤销。",
    "垃圾清扫 macOS/Windows 残留、临时文件、崩溃转储按规则组扫描，勾选移入废纸篓。",
    '相似图片查找 感知哈希识别"改过名、压过画质"的重复图，字节不同也逃不掉，聚成一组挑着删。',
    "空目录清理 递归找出所有空文件夹（含连带变空的父目录），勾选后移入废纸篓，可恢复。",
    "目录对比 两棵目录树逐文件对齐：只在左、只在右、同名不同内容，备份校验一眼见底。",
    "哈希校验 MD5 / SHA-1 / SHA-256 / blake3 流式计算，粘贴期望哈希自动比对是否一致。",
    "目录树导出 把目录结构导出成 tree / Markdown / JSON 文本，写文档贴 README 一键复制。",
    "文件名体检 扫出首尾空格、非法字符、Windows 保留名、超长路径等隐患，一键安全修复。",
]


def dialog_phase(args, helper):
    """The page's confirm and alert as the window's own message boxes. A
    normal start: in an automation session WebDriver answers them."""
    box = Sandbox("dialogs", base=args.artifacts)  # the trash needs a real disk
    for key in ("GTK_A11Y", "NO_AT_BRIDGE"):
        box.env.pop(key, None)
    scan = os.path.join(box.root, "scan")
    os.makedirs(scan)
    copies = ["a.bin", "b.bin", "c.bin"]
    for name in copies:
        with open(os.path.join(scan, name), "wb") as f:
            f.write(b"o" * (1536 * 1024))  # above the view's floor of 1 MB
    proc = start_program(args, box)
    try:
        check("the page is up", helper.a11y("a11y-text", "id=version", timeout=30), "v1.1.0")
        # The page opens on the home view, whose only buttons these are.
        wait_for("the sidebar's items and the home cards are named buttons to a screen reader",
                 lambda: json.loads(helper.a11y("a11y-buttons") or "null"), NAV_LABELS + CARD_NAMES)
        for step in (("a11y-click", "name=重复文件"), ("a11y-click", "id=dp-pick-dir"),
                     ("a11y-type", "id=fp-path", scan)):
            check("the user can %s" % " ".join(step[:2]), helper.a11y(*step) is not None, True)
        wait_for("the folder is typed in", lambda: helper.a11y("a11y-text", "id=fp-path"), scan)
        for step in (("a11y-click", "id=fp-confirm"), ("a11y-click", "id=dp-start")):
            check("the user can %s" % " ".join(step[:2]), helper.a11y(*step) is not None, True)

        def box_shown():
            deadline = time.time() + 10
            shown = helper.dialog()
            while shown is None and time.time() < deadline:
                time.sleep(0.1)
                shown = helper.dialog()
            return shown

        question = {"title": TITLE, "modal": True, "text": ["将 2 个文件移入废纸篓？（可在废纸篓恢复）"],
                    "fields": [], "buttons": ["取消", "确定"], "default": "取消"}
        # The last answer by the keyboard alone, with the pointer away from
        # the window, where a person's may well be: the box has the keys.
        for how, answer, kept in (("取消", lambda: helper.a11y("dialog-answer", "取消"), copies),
                                  ("closing the box", lambda: helper.a11y("dialog-close", TITLE), copies),
                                  ("Tab and Enter (确定)", lambda: (pointer_away(), keys("Tab", "Return")), ["a.bin"])):
            helper.a11y("a11y-click", "id=dp-trash")
            check("the page's confirm is a box of the window with its text", box_shown(), question)
            answer()
            wait_for("answered by %s, the page moves what it was told" % how,
                     lambda: sorted(os.listdir(scan)), kept)
            if kept == copies:
                check("and asks nothing more", helper.dialog(), None)
        check("the page's alert has one button", box_shown(),
              {"title": TITLE, "modal": True, "text": ["已移入废纸篓 2 个"], "fields": [], "buttons": ["确定"],
               "default": "确定"})
        keys("Return")
        wait_for("Enter closes it", helper.dialog, None)
        # The scan that follows took the trash button away: the keyboard is
        # back in the page, in the active window (else no focus ring shows),
        # at the start of the view, and Tab goes on from there.
        wait_for("the keyboard is at the start of the view, in the active window", lambda: [
            (json.loads(helper.a11y("a11y-focused") or "null") or {}).get(k) for k in ("name", "active")],
            ["重复文件查找", True])
        keys("Tab")
        wait_for("Tab reaches the view's first control", lambda: (json.loads(
            helper.a11y("a11y-focused") or "null") or {}).get("id"), "dp-pick-dir")
        trash = os.path.join(box.env["XDG_DATA_HOME"], "Trash", "files")
        check("the copies are in the trash", sorted(os.listdir(trash)) if os.path.isdir(trash) else [],
              ["b.bin", "c.bin"])

        long_confirmation(helper, box, scan, box_shown)

        # A crashed page is loaded again: a new page, on its home view.
        for pid in web_processes(proc.pid):
            os.kill(pid, 9)
        wait_for("a crashed page is loaded again, with its version line", lambda: [
            helper.a11y("a11y-text", "id=version", timeout=0), helper.a11y("a11y-text", "id=dp-start", timeout=0)],
            ["v1.1.0", None], timeout=30)
        check("the crash is one line of the log", crash_records(box), 1)
    finally:
        stop(proc)
        box.cleanup()


def long_confirmation(helper, box, scan, box_shown):
    """A confirmation naming a long path, with nowhere to break it: the box
    stays on the screen and within the window, at most about two thirds of
    the screen high (its text scrolls), dark like the page, and Enter
    answers 取消."""
    # Wide letters, so the text wraps over many lines (typed through the
    # accessibility bus at some 30 characters a second, so not longer).
    target = os.path.join(box.root, *(["W" * 200] * 3))
    os.makedirs(target)
    def typed(selector, text):
        check("the user can type into %s" % selector, helper.a11y("a11y-type", selector, text) is not None, True)
        wait_for("the text is in %s" % selector, lambda: helper.a11y("a11y-text", selector), text, timeout=30)

    def click(selector):
        check("the user can click %s" % selector, helper.a11y("a11y-click", selector) is not None, True)

    click("name=文件搜索")
    click("id=se-pick-dir")
    typed("id=fp-path", scan)
    click("id=fp-confirm")
    typed("id=se-name", "a.bin")
    click("id=se-start")
    # Its row comes ticked.
    wait_for("the search finds the file", lambda: helper.a11y("a11y-text", "text=结果（1 项）", timeout=0),
             "结果（1 项）", timeout=30)
    click("id=se-pick-target")
    typed("id=fp-path", target)
    click("id=fp-confirm")
    click("id=se-copy")
    shown = box_shown()
    check("the copy is confirmed, 取消 the default", [shown and shown["text"], shown and shown["default"]],
          [["复制 1 个文件到 %s？" % target], "取消"])
    look = json.loads(helper.a11y("dialog-look", TITLE) or "null") or {}
    x, y, width, height = look.get("box") or (0, 0, 0, 0)
    screen_width, screen_height = look.get("screen") or (0, 0)
    check("the box is on the screen and no wider than the window (%r, window %r)" % (look.get("box"), look.get("main")),
          [x >= 0, y >= 0, x + width <= screen_width, y + height <= screen_height,
           0 < width <= (look.get("main") or [0, 0, 0])[2]], [True] * 5)
    check("the box takes at most about two thirds of the screen's height (%r of %r)" % (height, screen_height),
          0 < height <= screen_height * 0.7, True)
    check("the box is dark like the page (lightness %r)" % look.get("lightness"),
          look.get("lightness") is not None and look["lightness"] < 0.4, True)
    helper.run("key", "Return")
    wait_for("Enter closes the box", helper.dialog, None)
    time.sleep(1.0)  # a copy that wrongly started would be done by now
    check("and copies nothing", os.listdir(target), [])


def log_phase(args, helper):
    """Only a regular file is the log: a link at its path is never followed
    and a FIFO never waited on."""
    def link(path, target):
        os.symlink(target, path)

    def fifo(path, target):
        os.mkfifo(path)

    kept = b"k" * 50000
    for what, make in (("a link to a file", link), ("a FIFO", fifo)):
        box = Sandbox("log")
        try:
            path = log_path(box)
            os.makedirs(os.path.dirname(path))
            target = os.path.join(box.root, "kept.txt")
            with open(target, "wb") as f:
                f.write(kept)
            make(path, target)
            started = time.time()
            try:
                out = subprocess.run([args.program], env=box.env, capture_output=True, text=True, timeout=10)
                got = [out.returncode, out.stderr.strip().startswith("Ordalis启动失败"),
                       len(out.stderr.strip().splitlines())]
            except subprocess.TimeoutExpired:
                got = "still running after 10 s"
            check("with %s at the log's path start-up ends with 101 and one message (%.1f s)"
                  % (what, time.time() - started), got, [101, True, 1])
            with open(target, "rb") as f:
                check("and %s is left as it was" % what, [f.read() == kept, os.path.islink(path) or
                                                          S_ISFIFO(os.lstat(path).st_mode)], [True, True])
        finally:
            box.cleanup()

    # The log folder cannot be made: its own error is told, not the open's
    # that would follow. Root may write anywhere, so what is in the way is
    # a link to nowhere.
    box = Sandbox("logdir")
    try:
        folder = os.path.dirname(log_path(box))
        os.makedirs(os.path.dirname(folder))
        os.symlink(os.path.join(box.root, "nowhere"), folder)
        out = subprocess.run([args.program], env=box.env, capture_output=True, text=True, timeout=30)
        check("a log folder that cannot be made ends start-up with 101 and its own error", [
            out.returncode, out.stderr.strip()],
            [101, "Ordalis启动失败: cannot make the log folder %s: File exists (os error 17)" % folder])
    finally:
        box.cleanup()

    # A log nearly full; then a link takes its path while the program runs.
    # The next record starts the log again in the program's own file only.
    box = Sandbox("logswap")
    for key in ("GTK_A11Y", "NO_AT_BRIDGE"):  # to see when the page is up
        box.env.pop(key, None)
    path = log_path(box)
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as f:
        f.write(b"x" * (40000 - 20))
    proc = start_program(args, box)
    try:
        wait_for("the program starts with its nearly full log",
                 lambda: helper.a11y("a11y-text", "id=version", timeout=30), "v1.1.0")
        os.rename(path, path + ".old")
        target = os.path.join(box.root, "kept.txt")
        with open(target, "wb") as f:
            f.write(kept)
        os.symlink(target, path)
        web = web_processes(proc.pid)
        for pid in web:
            os.kill(pid, 9)
        wait_for("a crash record fills the log, which starts again with it",
                 lambda: [crash_records(box, path + ".old"), os.path.getsize(path + ".old") < 1000], [1, True])
        with open(target, "rb") as f:
            check("the link that took the path is not followed", [os.path.islink(path), f.read() == kept],
                  [True, True])
    finally:
        stop(proc)
        box.cleanup()


def signal_phase(args, helper):
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        box = Sandbox("signal")
        proc = start_program(args, box)
        try:
            wait_for("the program starts", helper.window_state, "viewable", timeout=20)
            proc.send_signal(sig)
            check("%s ends the program with 0" % sig.name, proc.wait(timeout=15), 0)
        finally:
            stop(proc)
            box.cleanup()
    if not args.webdriver:
        return
    # The page starts a copy of a large sparse file; the end stops it and
    # its file without a name goes with it.
    box = Sandbox("signal-copy")
    source = os.path.join(box.root, "big.bin")
    with open(source, "wb") as f:
        f.truncate(32 << 30)
    target = os.path.join(box.root, "target")
    os.mkdir(target)
    watcher = Watcher(helper)
    driver = WebDriver(args.webdriver, args.program, box.env)
    pid = None
    try:
        pid = int(watcher.wait_item().split("-")[1])
        item = {"from": source, "to": os.path.join(target, "big.bin"), "ok": True, "reason": ""}
        started = driver.invoke("transfer_start", {"items": [item], "isMove": False})
        check("the copy starts", "ok" in started, True)
        wait_for("the copy is being written", lambda: writes_in(pid, target), True, timeout=20)
        os.kill(pid, signal.SIGTERM)
        wait_for("SIGTERM ends the program in the middle of the copy", lambda: os.path.exists("/proc/%d" % pid),
                 False, timeout=15)
        check("and leaves nothing of the copy", os.listdir(target), [])
    finally:
        end_leftover(pid)
        driver.stop()
        watcher.stop()
        box.cleanup()


def no_display_phase(args):
    box = Sandbox("nodisplay")
    env = {k: v for k, v in box.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for argv, want in ((["--version"], "Varnelo Ordalis 1.1.0\n"), (["--help"], None),
                       (["--display=:99", "--help", "--version"], None)):
        out = subprocess.run([args.program, *argv], env=env, capture_output=True, text=True, timeout=30)
        check("%s answers without a display, exits 0 and says nothing else" % " ".join(argv),
              [out.returncode, out.stderr], [0, ""])
        if want:
            check("--version prints the version", out.stdout, want)
        else:
            check("%s prints the usage" % " ".join(argv), out.stdout.startswith("Usage: varnelo-ordalis "), True)
    check("and leaves no file behind", sorted(os.listdir(box.root)), ["runtime"])
    # An option neither the program's nor the toolkit's is refused before
    # the display is looked for; the toolkit's own stay accepted.
    for argv in (["--bogus"], ["--display=:99", "-x"]):
        out = subprocess.run([args.program, *argv], env=env, capture_output=True, text=True, timeout=30)
        check("%s is refused with 1" % " ".join(argv), [out.returncode, out.stdout], [1, ""])
        check("and said so", out.stderr.splitlines()[:1], ["Unknown option " + argv[-1]])
    out = subprocess.run([args.program], env=env, capture_output=True, text=True, timeout=30)
    check("without a display the program ends with 101", out.returncode, 101)
    check("with one message on the error stream", len(out.stderr.strip().splitlines()), 1)
    box.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--helper")
    parser.add_argument("--webdriver")
    parser.add_argument("--artifacts")
    parser.add_argument("--no-display", action="store_true")
    parser.add_argument("--handover-limit", type=float,
                        default=float(os.environ.get("ORDALIS_E2E_HANDOVER_LIMIT", "1.0")))
    parser.add_argument("--only", choices=["page", "session", "tray", "trayless", "latetray", "fallback", "nobus",
                                           "dialogs", "log", "signals"])
    args = parser.parse_args()

    if args.no_display:
        no_display_phase(args)
    else:
        if not os.environ.get("DISPLAY"):
            print("skip: no X display (run under xvfb-run)")
            return 77
        helper = Helper(args.helper)
        phases = [("tray", tray_phase), ("trayless", trayless_phase), ("latetray", late_tray_phase),
                  ("fallback", fallback_phase), ("nobus", no_bus_phase),
                  ("dialogs", dialog_phase), ("log", log_phase), ("signals", signal_phase)]
        if args.webdriver:
            phases[:0] = [("page", page_phase), ("session", session_end_phase)]
        else:
            print("skip page checks: WebKitWebDriver is not installed")
        for name, phase in phases:
            if args.only and args.only != name:
                continue
            print("== %s" % name)
            try:
                phase(args, helper)
            except Exception as e:  # one broken phase must not hide the others
                print("FAIL %s phase: %r" % (name, e))
                failures.append(name)
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
