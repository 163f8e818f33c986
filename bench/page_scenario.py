#!/usr/bin/env python3
"""The page under big results, in the real window: how smooth it stays.

    bench/page_scenario.py [--program build/varnelo-ordalis] [--rounds 5] [--starts 5] [--without-gl]
                           [--window-manager openbox] [--only GROUP ...]

Drives the program through WebKitWebDriver (the end-to-end harness of
tests/e2e) on folders made for it and on /usr, the largest result of every
view a person can make on a real disk, in three groups, each in a program
start of its own:
  lists  5,000 search hits and 6,000 duplicate rows (3,000 pairs), 5,000
         empty folders and 3,000 junk files, every path 200 characters long;
  wide   the disk usage of a folder of 20,000 children and the tree export
         of /usr (some 150,000 entries, at the deepest depth);
  usr    a search of /usr without a narrow pattern, the disk usage of /usr,
         a filename check with 50,000 findings, checksums of 10,000 files, a
         folder comparison with 10,000 differences, and the rename and
         organize previews of 20,000 files.
For each view it prints
  - the longest gap between two frames while the result arrives and is
    drawn (from the click on the start button to a second after the result
    showed), and from the frame before the result first showed to a second
    after it showed last, medians and worst of --rounds scans;
  - a switch away from the view and back: the longest frame gap after each
    click, and the time from the click to the frame that shows it;
  - a tick of a row's box, a scroll of the result (one screen, to the
    middle, to the end) and, on the treemap, the pointer moved onto another
    tile: the longest frame gap after each;
  - beside every frame gap, the longest stall of the page's thread in the
    same stretch (see RECORD), and the processor time the web process's main
    thread spent on it (from its schedstat: on a busy machine a frame gap
    grows with the load, the work done much less);
and the web process's memory (resident, proportional and peak resident)
before any result and after each view, with the machine's load average.
Figures are milliseconds: medians and worst of --rounds; a frame gap of
about 17 ms is an idle 60 Hz display, 0 that no two frames came.
First, --starts plain starts of the program (no WebDriver, drawn as a
person's window is) give the start-up figures: when the window is on the
screen and when the page has painted there (medians and worst, ms from the
start), the processor time the program and its web process had spent by
then, and the median of each step of the program's start-up trace.
--window-manager runs that program (for example openbox, which
bench/setup.sh installs) on the display first, so the window is framed and
placed as on a desktop.
Under WebDriver the program keeps the engine's GL path (its screenshots need
it), which without a GPU runs on the CPU and holds more memory than a
person's window; --without-gl drives the window drawn as a person's is.
Starts itself under xvfb-run and dbus-run-session when there is no display.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import e2e_lib  # noqa: E402

PATH_LENGTH = 200
SEARCH_HITS = 5000
DUP_PAIRS = 3000
EMPTY_DIRS = 5000
JUNK_FILES = 3000
WIDE_CHILDREN = 20000
HYGIENE_FINDINGS = 50000
HASH_FILES = 10000
DIFF_DIFFERENCES = 10000
PLAN_FILES = 20000

# Frames as the page sees them: the time of every animation frame, from
# now to the end (a loop started afresh for each action would time the
# display link waking up), and the moment the watched element's text
# changed last. Where nothing changes on the screen the engine may run no
# frames at all (WebKitGTK under Xvfb does so), and the frame gaps then
# say nothing: the stalls say what held the page's own thread, during
# which no frame could have been drawn: every stretch of more than 20 ms
# between two beats of a 5 ms timer, as [its end, its length].
RECORD = """
const [watch] = arguments;
if (!window.__rec) {
  const rec = window.__rec = { frames: [], stalls: [], changed: 0, first: 0 };
  const tick = () => { rec.frames.push(performance.now()); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  let last = performance.now();
  const beat = () => {
    const now = performance.now();
    if (now - last > 20) rec.stalls.push([now, now - last]);
    last = now;
    setTimeout(beat, 5);
  };
  setTimeout(beat, 5);
}
window.__rec.changed = 0;
window.__rec.first = 0;
if (window.__watching) window.__watching.disconnect();
window.__watching = null;
if (watch) {
  window.__watching = new MutationObserver(() => {
    const now = performance.now();
    if (!window.__rec.first) window.__rec.first = now;
    window.__rec.changed = now;
  });
  window.__watching.observe(document.getElementById(watch), { childList: true, characterData: true, subtree: true, attributes: true });
}
return performance.now();
"""

# What the page records between `since` and `until`: the longest gap
# between two frames (from the last frame before `since`, so a long task
# that began the stretch is in it), the longest stall of its thread, and
# the time from `since` to the second frame after it (the one that shows
# the change).
MEASURE = """
function measure(rec, since, until) {
  const before = rec.frames.filter((t) => t < since);
  const from = before.length ? Math.max(before[before.length - 1], since - 1000) : since;
  const f = rec.frames.filter((t) => t >= from && t <= until);
  let gap = 0;
  for (let i = 1; i < f.length; i++) gap = Math.max(gap, f[i] - f[i - 1]);
  const stall = Math.max(0, ...rec.stalls.filter(([end, len]) => end >= since && end - len <= until).map(([, len]) => len));
  const after = rec.frames.filter((t) => t > since);
  return { gap, stall, frames: f.length, shown: after.length > 1 ? after[1] - since : null };
}
"""

GAPS = MEASURE + """
const [since, until] = arguments;
return measure(window.__rec, since, until);
"""

# One action in the page, then frames for `settle` ms; answers as GAPS.
ACT = MEASURE + """
const [action, arg, settle] = arguments;
const done = arguments[arguments.length - 1];
const rec = window.__rec;
setTimeout(() => {
  const since = performance.now();
  if (action === 'click') document.querySelector(arg).click();
  else if (action === 'hover') {
    // The pointer onto another spot of the element, as a move of the mouse.
    const [sel, fx, fy] = arg;
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: r.left + fx * r.width, clientY: r.top + fy * r.height }));
  } else if (action === 'scroll') {
    const [sel, where] = arg;
    const box = document.querySelector(sel);
    box.scrollTop = where === 'screen' ? box.scrollTop + box.clientHeight
      : where === 'middle' ? box.scrollHeight / 2 : box.scrollHeight;
  }
  setTimeout(() => {
    const seen = measure(rec, since, performance.now());
    rec.frames = rec.frames.filter((t) => t > since);
    rec.stalls = rec.stalls.filter(([end]) => end > since);
    done(seen);
  }, settle);
}, 200);
"""


def long_dir(root, tag, room):
    """A folder below root whose path leaves `room` characters for a name."""
    name = (tag + "_" + "deep-folder-name-" * 20)[:PATH_LENGTH - room - len(root) - 2]
    path = os.path.join(root, name)
    os.makedirs(path, exist_ok=True)
    return path


def fill_long(folder, count, prefix, ext, content=lambda k: "x"):
    """`count` files in `folder`, each path PATH_LENGTH characters long."""
    for k in range(count):
        name = "%s_%05d" % (prefix, k)
        path = os.path.join(folder, name + "_" * (PATH_LENGTH - len(folder) - len(name) - len(ext) - 2) + ext)
        with open(path, "w") as f:
            f.write(content(k))


def make_lists(root):
    """The folders of the lists: search hits, duplicate pairs, empty folders, junk."""
    search = os.path.join(root, "search")
    for n in range(SEARCH_HITS // 100):
        fill_long(long_dir(search, "s%02d" % n, 24), 100, "hit_%02d" % n, ".txt")
    dups = os.path.join(root, "dups")
    for side in "ab":
        fill_long(long_dir(dups, side, 24), DUP_PAIRS, "copy", ".bin", lambda k: "content of group %05d\n" % k)
    empty = os.path.join(root, "empty")
    for n in range(EMPTY_DIRS // 100):
        folder = long_dir(empty, "e%02d" % n, 24)
        for k in range(100):
            name = "none_%02d_%03d" % (n, k)
            os.mkdir(os.path.join(folder, name + "_" * (PATH_LENGTH - len(folder) - len(name) - 1)))
    junk = os.path.join(root, "junk")
    for n in range(JUNK_FILES // 100):
        fill_long(long_dir(junk, "j%02d" % n, 24), 100, "junk_%02d" % n, ".tmp")
    return {"search": search, "dup": dups, "empty": empty, "junk": junk}


def make_wide(root):
    """A folder of WIDE_CHILDREN children, one in twenty a folder, their sizes
    falling off as on a real disk (the k-th about 1/k of the first)."""
    wide = os.path.join(root, "wide")
    os.makedirs(wide)
    for k in range(WIDE_CHILDREN):
        size = 4000000 // (k + 1) + 1
        path = os.path.join(wide, "child_%05d" % k)
        if k % 20 == 0:
            os.mkdir(path)
            path = os.path.join(path, "inside.bin")
        with open(path, "wb") as f:
            f.truncate(size)
    return wide


# The kinds the organize preview sorts by.
PLAN_EXTS = (".jpg", ".png", ".txt", ".pdf", ".mp3", ".mp4", ".zip", ".docx", ".c", ".xyz")


def make_usr_views(root):
    """The folders of the last group: PLAN_FILES loose files (renamed, sorted,
    and the first HASH_FILES of them hashed), HYGIENE_FINDINGS names that
    Windows refuses, and two folders with DIFF_DIFFERENCES differences."""
    flat = os.path.join(root, "flat")
    os.makedirs(flat)
    for k in range(PLAN_FILES):
        with open(os.path.join(flat, "file_%05d%s" % (k, PLAN_EXTS[k % len(PLAN_EXTS)])), "w") as f:
            f.write("%d\n" % k)
    hygiene = os.path.join(root, "hygiene")
    for n in range(HYGIENE_FINDINGS // 1000):
        folder = os.path.join(hygiene, "part_%02d" % n)
        os.makedirs(folder)
        for k in range(1000):
            open(os.path.join(folder, "bad:name_%03d.txt" % k), "w").close()
    left, right = os.path.join(root, "left"), os.path.join(root, "right")
    only_left, only_right = DIFF_DIFFERENCES * 2 // 5, DIFF_DIFFERENCES * 3 // 10
    changed = DIFF_DIFFERENCES - only_left - only_right
    for side in (left, right):
        for n in range(10):
            os.makedirs(os.path.join(side, "d%d" % n))
    for k in range(only_left + changed + 1000):
        rel = os.path.join("d%d" % (k % 10), "f_%05d.txt" % k)
        with open(os.path.join(left, rel), "w") as f:
            f.write("same %d\n" % k)
        if k < only_left:
            continue
        with open(os.path.join(right, rel), "w") as f:
            f.write(("same %d\n" if k >= only_left + changed else "changed, longer %d\n") % k)
    for k in range(only_right):
        open(os.path.join(right, "d%d" % (k % 10), "r_%05d.txt" % k), "w").close()
    return {"flat": flat, "hygiene": hygiene, "left": left, "right": right}


def web_processes(driver_pid):
    """The web processes below the program that the driver started."""
    children = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open("/proc/%s/stat" % p) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(p))
            except OSError:
                pass
    todo, found = [driver_pid], []
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            todo.append(child)
            try:
                with open("/proc/%d/comm" % child) as f:
                    if f.read().startswith("WebKitWebProces"):
                        found.append(child)
            except OSError:
                pass
    return found


def busy_ms(pids):
    """Processor time so far of `pids`, in ms: of their main threads (script,
    style, layout) and of all their threads (with painting and compositing)."""
    main = every = 0
    for pid in pids:
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    ns = int(f.read().split()[0])
            except OSError:
                continue
            every += ns
            if int(tid) == pid:
                main += ns
    return main / 1e6, every / 1e6


def since_ms(before, pids):
    now = busy_ms(pids)
    return now[0] - before[0], now[1] - before[1]


def memory(driver_pid):
    """Resident, proportional and peak resident MB of the web processes."""
    out = []
    for pid in web_processes(driver_pid):
        status = {}
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                status[key] = value.strip()
        rollup = {}
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if value.strip().endswith("kB"):
                    rollup[key] = int(value.split()[0]) // 1024
        out.append({"pid": pid, "resident": int(status["VmRSS"].split()[0]) // 1024, "proportional": rollup.get("Pss", 0),
                    "anonymous": rollup.get("Anonymous", 0), "peak": int(status["VmHWM"].split()[0]) // 1024})
    return out


def memory_lines(when, found):
    return ["web process %d %s: resident %d MB (anonymous %d MB), proportional %d MB, peak resident %d MB"
            % (m["pid"], when, m["resident"], m["anonymous"], m["proportional"], m["peak"]) for m in found]


def figures(name, values):
    values = [v for v in values if v is not None]
    if not values:
        return "%-34s -" % name
    return "%-34s median %6.1f  worst %6.1f" % (name, statistics.median(values), max(values))


def act(d, pids, *args):
    """ACT with `args`, and the main threads' processor time it took."""
    before = busy_ms(pids)
    seen = d.run_async(ACT, *args)
    seen["cpu"], seen["all"] = since_ms(before, pids)
    return seen


def idle(run, pids, rounds):
    """The page doing nothing for as long as an action's stretch: the floor
    under the rest."""
    run.driver.run(RECORD, None)
    seen = [act(run.driver, pids, "none", None, 300) for _ in range(rounds)]
    return ["  " + figures("idle: frame gap", [r["gap"] for r in seen]),
            "  " + figures("idle: stall", [r["stall"] for r in seen]),
            "  " + figures("idle: main thread busy", [r["cpu"] for r in seen]),
            "  " + figures("idle: all threads busy", [r["all"] for r in seen])]


class View:
    """One view's largest result: how to get it and what to measure on it.
      name      what the report calls it
      view      the view's key
      prepare   function(run): picks the folders and fills the form
      start     the button that makes the result (again for every round)
      watch     the element whose content the result changes
      count     the element whose text says what came (the report prints it)
      scroller  what scrolls the result
      tick      a row's check box to tick, or None
      hover     the element the pointer moves over, or None"""

    def __init__(self, name, view, prepare, start, watch, count, scroller, tick=None, hover=None):
        self.name, self.view, self.prepare, self.start = name, view, prepare, start
        self.watch, self.count, self.scroller, self.tick, self.hover = watch, count, scroller, tick, hover


def pick(button, folder, label, shows=None):
    """Picks `folder` through the file browser; `label` (an id) then shows
    `shows`, the folder itself unless given."""
    def choose(run):
        d = run.driver
        if shows is None:
            run.pick_folder(button, folder, label)
            return
        d.run("document.getElementById('fp-path').value = ''")
        d.click(button)
        e2e_lib.wait_for("the file browser opens", lambda: d.run(
            "return document.getElementById('fp-path').value !== ''"), True)
        d.run("document.getElementById('fp-path').value = arguments[0]", folder)
        d.click("#fp-confirm")
        e2e_lib.wait_for("the view shows the folder picked", lambda: e2e_lib.text(d, label), shows, timeout=120)
    return choose


def fields(**values):
    """Sets form fields by id to values, as typing would leave them."""
    def set_them(run):
        for key, value in values.items():
            run.driver.run("const el = document.getElementById(arguments[0]); el.value = arguments[1];"
                           "el.dispatchEvent(new Event('input', {bubbles: true}))", key.replace("_", "-"), value)
    return set_them


def steps(*parts):
    def run_all(run):
        for part in parts:
            part(run)
    return run_all


# Chooses the first `count` files of the folder the open file browser shows,
# by its keyboard (Space chooses, the down arrow moves on), and confirms.
CHOOSE_FILES = """
const [count] = arguments;
const done = arguments[arguments.length - 1];
const list = document.getElementById('fp-list');
const key = (k) => list.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
list.focus();
key('Home');
let chosen = 0;
(function step() {
  for (let k = 0; k < 200 && chosen < count; k++) {
    const row = list.querySelector('.fp-row.active');
    if (row && row.dataset.kind === 'file') {
      key(' ');
      chosen++;
    }
    key('ArrowDown');
  }
  if (chosen < count) setTimeout(step, 0);
  else {
    document.getElementById('fp-confirm').click();
    done(chosen);
  }
})();
"""


def pick_files(button, folder, count):
    def choose(run):
        d = run.driver
        d.run("document.getElementById('fp-path').value = ''")
        d.click(button)
        e2e_lib.wait_for("the file browser opens", lambda: d.run(
            "return document.getElementById('fp-path').value !== ''"), True)
        d.run("const p = document.getElementById('fp-path'); p.value = arguments[0];"
              "p.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))", folder)
        e2e_lib.wait_for("the folder is listed", lambda: d.run(
            "return document.getElementById('fp-path').value === arguments[0]"
            " && document.querySelectorAll('#fp-list .fp-file').length > 0", folder), True, timeout=60)
        e2e_lib.check("%d files chosen" % count, d.run_async(CHOOSE_FILES, count), count)
    return choose


def drive_view(run, pids, v, rounds):
    d = run.driver
    v.prepare(run)
    whole, drawn, busy = [], [], []
    for _ in range(rounds):
        d.run(RECORD, v.watch)
        since = d.run("return performance.now()")
        before = busy_ms(pids)
        d.click(v.start)
        # Shown: a second without a change, and the start button enabled
        # again (a job's progress may write elsewhere for longer).
        e2e_lib.wait_for("%s: result shown" % v.name, lambda: d.run(
            "return window.__rec.changed > 0 && performance.now() - window.__rec.changed > 1000"
            " && !document.querySelector(arguments[0]).disabled", v.start), True, timeout=600)
        busy.append(since_ms(before, pids))
        first, changed = d.run("return [window.__rec.first, window.__rec.changed]")
        whole.append(d.run(GAPS, since, changed + 1000))
        drawn.append(d.run(GAPS, first, changed + 1000))
    lines = ["%s (%s)" % (v.name, d.run("return document.getElementById(arguments[0]).textContent", v.count))]
    for name, seen in (("start to drawn", whole), ("while drawn", drawn)):
        lines += ["  " + figures("frame gap, " + name, [r["gap"] for r in seen]),
                  "  " + figures("stall, " + name, [r["stall"] for r in seen])]
    lines += ["  " + figures("main thread busy, start to drawn", [b[0] for b in busy]),
              "  " + figures("all threads busy, start to drawn", [b[1] for b in busy])]
    acts = {"switch away": [], "switch back": []}
    for _ in range(rounds):
        acts["switch away"].append(act(d, pids, "click", "#nav .nav-item[data-view='home']", 300))
        acts["switch back"].append(act(d, pids, "click", "#nav .nav-item[data-view='%s']" % v.view, 300))
    if v.tick:
        acts["tick"] = [act(d, pids, "click", v.tick, 300) for _ in range(rounds)]
    acts["scroll"] = []
    for _ in range(rounds):
        d.run("document.querySelector(arguments[0]).scrollTop = 0", v.scroller)
        for where in ("screen", "middle", "end"):
            acts["scroll"].append(act(d, pids, "scroll", [v.scroller, where], 300))
    if v.hover:
        # The treemap in sight, then the pointer from tile to tile.
        d.run("document.querySelector(arguments[0]).scrollIntoView()", v.hover)
        spots = [(0.1, 0.2), (0.6, 0.5), (0.9, 0.9), (0.3, 0.8), (0.97, 0.1)]
        acts["hover"] = [act(d, pids, "hover", [v.hover, x, y], 300) for _ in range(rounds) for x, y in spots]
    for name, seen in acts.items():
        lines += ["  " + figures(name + ": frame gap", [r["gap"] for r in seen]),
                  "  " + figures(name + ": stall", [r["stall"] for r in seen]),
                  "  " + figures(name + ": main thread busy", [r["cpu"] for r in seen]),
                  "  " + figures(name + ": all threads busy", [r["all"] for r in seen])]
        if name.startswith("switch"):
            lines.append("  " + figures(name + ": click to frame", [r["shown"] for r in seen]))
    lines.append("  %-34s %6d" % ("rows or lines in the page", d.run(
        "const sec = document.getElementById('view-' + arguments[0]);"
        "const run = sec.querySelector('.tv-run');"
        "return run ? run.textContent.split('\\n').length"
        "  : sec.querySelectorAll('tbody tr:not(.vl-gap), .dk-row, .dup-file').length", v.view)))
    return lines


def views(group, data):
    """The views of a group, in the order they run."""
    usr = "/usr"
    if group == "lists":
        return [
            View("search, 5,000 hits", "search", steps(pick("#se-pick-dir", data["search"], "se-dir"), fields(se_name="hit_")),
                 "#se-start", "se-result-panel", "se-count", "#se-result-panel .table-wrap",
                 tick="#se-table tbody input[type=checkbox]"),
            View("duplicates, 6,000 rows", "dup", steps(pick("#dp-pick-dir", data["dup"], "dp-dir"), fields(dp_min="0")),
                 "#dp-start", "dp-groups", "dp-summary", "main", tick="#dp-groups input[type=checkbox]"),
            View("empty folders, 5,000", "empty", pick("#em-pick-dir", data["empty"], "em-dir"),
                 "#em-start", "em-panel", "em-summary", "#em-panel .table-wrap", tick="#em-table tbody input[type=checkbox]"),
            View("junk, 3,000 files", "junk", steps(pick("#jk-pick-dir", data["junk"], "jk-dir"), fields(jk_age="0")),
                 "#jk-start", "jk-panel", "jk-summary", "#jk-panel .table-wrap", tick="#jk-table tbody input[type=checkbox]"),
        ]
    if group == "wide":
        return [
            View("disk usage, 20,000 children", "disk", pick("#dk-pick-dir", data["wide"], "dk-dir"),
                 "#dk-start", "dk-report", "dk-total", "main", hover="#dk-treemap"),
            View("tree export of /usr", "tree", steps(pick("#tr-pick-dir", usr, "tr-dir"), fields(tr_depth="20")),
                 "#tr-gen", "tr-meta", "tr-meta", "#tr-out"),
        ]
    return [
        View("search of /usr", "search", steps(pick("#se-pick-dir", usr, "se-dir"), fields(se_name=".")),
             "#se-start", "se-result-panel", "se-count", "#se-result-panel .table-wrap",
             tick="#se-table tbody input[type=checkbox]"),
        View("disk usage of /usr", "disk", pick("#dk-pick-dir", usr, "dk-dir"),
             "#dk-start", "dk-report", "dk-total", "main", hover="#dk-treemap"),
        View("filename check, 50,000 findings", "hygiene", pick("#hy-pick-dir", data["hygiene"], "hy-dir"),
             "#hy-start", "hy-panel", "hy-fixable", "#hy-panel .table-wrap"),
        View("checksums, 10,000 files", "hash", pick_files("#hs-pick-files", data["flat"], HASH_FILES),
             "#hs-start", "hs-panel", "hs-count", "#hs-panel .table-wrap"),
        View("folder comparison, 10,000 differences", "diff",
             steps(pick("#df-pick-left", data["left"], "df-left"), pick("#df-pick-right", data["right"], "df-right")),
             "#df-start", "df-panel", "df-summary", "main"),
        View("rename preview, 20,000 files", "rename",
             steps(pick("#rn-pick-dir", data["flat"], "rn-count", "已选 %d 个文件" % PLAN_FILES), fields(rn_prefix="new_")),
             "#rn-preview", "rn-plan-panel", "rn-plan-ok", "#rn-plan-wrap"),
        View("organize preview, 20,000 files", "classify", pick("#cl-pick-dir", data["flat"], "cl-dir"),
             "#cl-preview", "cl-plan-panel", "cl-plan-ok", "#cl-plan .table-wrap"),
    ]


def start_up(args):
    """The start-up figures of --starts plain starts."""
    seen, steps = [], {}
    for _ in range(args.starts):
        box = e2e_lib.Sandbox("bench-start")
        # A person's desktop has its accessibility bus; the test sandbox's
        # switches that keep it away are not theirs.
        for name in ("GTK_A11Y", "NO_AT_BRIDGE"):
            box.env.pop(name, None)
        try:
            # Processor time is what a busy machine changes least.
            times, trace = e2e_lib.first_paint(args.program, args.helper, box, lambda proc: (
                busy_ms([proc.pid]) + (busy_ms(web_processes(proc.pid))[1],)))
        finally:
            box.cleanup()
        seen.append(times)
        for line in trace:
            m = re.match(r"startup +(\d+) (.*?)(?: \(page clock.*\))?$", line)
            if m:
                steps.setdefault(m.group(2), []).append(int(m.group(1)))
    lines = ["start-up (%d starts)" % args.starts,
             "  " + figures("window on the screen", [t["mapped"] for t in seen]),
             "  " + figures("page painted", [t["painted"] for t in seen])]
    for i, name in enumerate(("program's main thread busy", "program's threads busy", "web process busy")):
        lines.append("  " + figures(name + " to it", [t["at_paint"][i] for t in seen if t["painted"]]))
    lines += ["    %-40s %6.0f" % (step, statistics.median(ms)) for step, ms in steps.items()]
    return lines


def run_group(args, group, data):
    """One program start: the views of `group`, the web process's memory
    before any result and after each view."""
    with e2e_lib.program(args, "bench") as run:
        d = run.driver
        # A page that freezes for many seconds (what this measures) keeps a
        # script waiting as long: the calls wait minutes, not the harness's
        # half minute.
        d.run = lambda script, *a: d.s("POST", "/execute/sync", {"script": script, "args": list(a)}, timeout=600)
        d.run_async = lambda script, *a: d.s("POST", "/execute/async", {"script": script, "args": list(a)}, timeout=600)
        d.s("POST", "/timeouts", {"script": 600000})
        e2e_lib.resize(d, 1080, 740)
        pids = web_processes(d.proc.pid)
        report = ["%s: a program of its own" % group] + idle(run, pids, args.rounds)
        mem = memory_lines("before any result", memory(d.proc.pid))
        for v in views(group, data):
            run.open_view(v.view)
            report += drive_view(run, pids, v, args.rounds)
            mem += memory_lines("after " + v.name, memory(d.proc.pid))
            report.append("  load average: " + load())
    return report + mem


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def scenario(args):
    work = tempfile.mkdtemp(prefix="ordalis-page-bench-", dir=args.work)
    wm = subprocess.Popen([args.window_manager], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) \
        if args.window_manager else None
    try:
        # Before the folders of results are written, whose write-back would
        # weigh on the starts.
        first = start_up(args) if args.starts else []
        if first:
            first.append("  load average: " + load())
        print("\n".join(first), flush=True)
        if args.without_gl:
            os.environ["ORDALIS_AUTOMATION_WITHOUT_GL"] = "1"
        makers = {"lists": make_lists, "wide": lambda root: {"wide": make_wide(root)}, "usr": make_usr_views}
        for group in ("lists", "wide", "usr") if args.only is None else args.only:
            data = makers[group](os.path.join(work, group))
            print("\n".join(run_group(args, group, data)), flush=True)
            shutil.rmtree(os.path.join(work, group), ignore_errors=True)
        print("load average: " + load())
    finally:
        if wm:
            wm.terminate()
            wm.wait()
        shutil.rmtree(work, ignore_errors=True)
    return e2e_lib.exit_code()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", default=os.path.join(REPO, "build", "varnelo-ordalis"))
    ap.add_argument("--webdriver", default=shutil.which("WebKitWebDriver"))
    ap.add_argument("--helper", default=os.path.join(REPO, "build", "tests", "e2e", "e2e_helper"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--starts", type=int, default=5, help="plain starts for the start-up figures (0: none)")
    ap.add_argument("--without-gl", action="store_true",
                    help="under WebDriver too, draw the page as a person's window is (no GL path without a GPU)")
    ap.add_argument("--work", help="where the folder of results is made (default: the system's temporary folder)")
    ap.add_argument("--window-manager", help="a window manager to run on the display first (openbox)")
    ap.add_argument("--only", nargs="*", choices=("lists", "wide", "usr"),
                    help="these groups of views only (none: the starts alone)")
    args = ap.parse_args()
    args.artifacts = None
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x900x24", "dbus-run-session", "--",
                               sys.executable] + sys.argv)
    if not args.webdriver:
        sys.exit("WebKitWebDriver is not installed (scripts/deps.sh)")
    return scenario(args)


if __name__ == "__main__":
    sys.exit(main())
