#!/usr/bin/env python3
"""The page under big results, in the real window: how smooth it stays.

    bench/page_scenario.py [--program build/varnelo-ordalis] [--rounds 5] [--starts 5] [--without-gl]

Drives the program through WebKitWebDriver (the end-to-end harness of
tests/e2e) on a folder made for it: 5,000 search hits and 6,000 duplicate
rows (3,000 pairs), every path 200 characters long. For each of the two
views it prints
  - the longest gap between two frames while the results arrive and are
    drawn (from the click on the start button to a second after the done
    event), and within the second after the done event alone;
  - a switch away from the view and back: the longest frame gap after each
    click, and the time from the click to the frame that shows it;
  - a tick of a row's box and a scroll of the list (one screen, to the
    middle, to the end): the longest frame gap after each;
  - beside every frame gap, the longest stall of the page's thread in the
    same stretch (see RECORD), and the processor time the web process's main
    thread spent on it (from its schedstat: on a busy machine a frame gap
    grows with the load, the work done much less);
and the web process's memory (resident, proportional and peak resident)
before any result, after the search's and while it holds both results. Figures are milliseconds: medians
and worst of --rounds; a frame gap of about 17 ms is an idle 60 Hz display,
0 that no two frames came.
First, --starts plain starts of the program (no WebDriver, drawn as a
person's window is) give the start-up figures: when the window is on the
screen and when the page has painted there (medians and worst, ms from the
start), the processor time the program and its web process had spent by
then, and the median of each step of the program's start-up trace.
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
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import e2e_lib  # noqa: E402

PATH_LENGTH = 200
SEARCH_HITS = 5000
DUP_PAIRS = 3000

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
  const rec = window.__rec = { frames: [], stalls: [], changed: 0 };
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
if (watch) new MutationObserver(() => { window.__rec.changed = performance.now(); })
  .observe(document.getElementById(watch), { childList: true, characterData: true, subtree: true });
return performance.now();
"""

# What the page records between `since` and `until`: the longest gap
# between two frames, the longest stall of its thread, and the time from
# `since` to the second frame after it (the one that shows the change).
MEASURE = """
function measure(rec, since, until) {
  const f = rec.frames.filter((t) => t >= since - 20 && t <= until);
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
  else if (action === 'scroll') {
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


def make_data(root):
    search = os.path.join(root, "search")
    for n in range(SEARCH_HITS // 100):
        folder = long_dir(search, "s%02d" % n, 24)
        for k in range(100):
            name = "hit_%02d_%03d" % (n, k)
            path = os.path.join(folder, name + "_" * (PATH_LENGTH - len(folder) - len(name) - 5) + ".txt")
            with open(path, "w") as f:
                f.write("x")
    dups = os.path.join(root, "dups")
    for side in "ab":
        folder = long_dir(dups, side, 24)
        for k in range(DUP_PAIRS):
            name = "copy_%05d" % k
            with open(os.path.join(folder, name + "_" * (PATH_LENGTH - len(folder) - len(name) - 5) + ".bin"),
                      "w") as f:
                f.write("content of group %05d\n" % k)
    return search, dups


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


def drive_view(run, pids, view, start, count_id, scroller, box, rounds):
    d = run.driver
    d.run(RECORD, count_id)
    since = d.run("return performance.now()")
    busy = busy_ms(pids)
    d.click(start)
    e2e_lib.wait_for("%s: results shown" % view, lambda: d.run(
        "return window.__rec.changed > 0 && performance.now() - window.__rec.changed > 1000"), True, timeout=300)
    busy = since_ms(busy, pids)
    changed = d.run("return window.__rec.changed")
    whole = d.run(GAPS, since, changed + 1000)
    drawn = d.run(GAPS, changed - 1, changed + 1000)
    lines = ["%s (%s)" % (view, d.run("return document.getElementById(arguments[0]).textContent", count_id))]
    for name, seen in (("start to drawn", whole), ("while drawn", drawn)):
        lines += ["  %-34s %6.1f" % ("frame gap, " + name, seen["gap"]),
                  "  %-34s %6.1f" % ("stall, " + name, seen["stall"])]
    lines += ["  %-34s %6.1f" % ("main thread busy, start to drawn", busy[0]),
              "  %-34s %6.1f" % ("all threads busy, start to drawn", busy[1])]
    acts = {"switch away": [], "switch back": [], "tick": [], "scroll": []}
    for _ in range(rounds):
        acts["switch away"].append(act(d, pids, "click", "#nav .nav-item[data-view='home']", 300))
        acts["switch back"].append(act(d, pids, "click", "#nav .nav-item[data-view='%s']" % view, 300))
    for _ in range(rounds):
        acts["tick"].append(act(d, pids, "click", box, 300))
    for _ in range(rounds):
        d.run("document.querySelector(arguments[0]).scrollTop = 0", scroller)
        for where in ("screen", "middle", "end"):
            acts["scroll"].append(act(d, pids, "scroll", [scroller, where], 300))
    for name, seen in acts.items():
        lines += ["  " + figures(name + ": frame gap", [r["gap"] for r in seen]),
                  "  " + figures(name + ": stall", [r["stall"] for r in seen]),
                  "  " + figures(name + ": main thread busy", [r["cpu"] for r in seen]),
                  "  " + figures(name + ": all threads busy", [r["all"] for r in seen])]
        if name.startswith("switch"):
            lines.append("  " + figures(name + ": click to frame", [r["shown"] for r in seen]))
    drawn_rows = d.run("return document.querySelectorAll(arguments[0]).length",
                       "#view-%s input[type=checkbox][data-%s]" % (view, "i" if view == "search" else "f"))
    lines.append("  %-34s %6d" % ("rows in the page", drawn_rows))
    return lines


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


def scenario(args):
    work = tempfile.mkdtemp(prefix="ordalis-page-bench-", dir=args.work)
    try:
        # Before the folder of results is written, whose write-back would
        # weigh on the starts.
        first = start_up(args) if args.starts else []
        search, dups = make_data(work)
        if args.without_gl:
            os.environ["ORDALIS_AUTOMATION_WITHOUT_GL"] = "1"
        with e2e_lib.program(args, "bench") as run:
            d = run.driver
            e2e_lib.resize(d, 1080, 740)
            run.open_view("search")
            run.pick_folder("#se-pick-dir", search, "se-dir")
            d.run("document.getElementById('se-name').value = 'hit_'")
            pids = web_processes(d.proc.pid)
            report = ["page"] + idle(run, pids, args.rounds)
            before = memory(d.proc.pid)
            report += drive_view(run, pids, "search", "#se-start", "se-count", "#se-result-panel .table-wrap",
                                 "#se-table tbody input[type=checkbox]", args.rounds)
            searched = memory(d.proc.pid)
            run.open_view("dup")
            run.pick_folder("#dp-pick-dir", dups, "dp-dir")
            d.run("document.getElementById('dp-min').value = '0'")
            report += drive_view(run, pids, "dup", "#dp-start", "dp-summary", "main",
                                 "#dp-groups input[type=checkbox]", args.rounds)
            mem = memory(d.proc.pid)
        print("\n".join(first + report + memory_lines("before any result", before)
                         + memory_lines("with the search hits", searched) + memory_lines("holding both results", mem)))
        with open("/proc/loadavg") as f:
            print("load average: " + " ".join(f.read().split()[:3]))
    finally:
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
