#!/usr/bin/env python3
"""The page by keyboard alone and as an accessibility engine reads it, in
the real program (WebKitWebDriver under Xvfb) with real key presses: the
X server's own events, so that the engine reports each key as it does to a
person (WebKitGTK gives Shift+Tab as the key "Unidentified", which
WebDriver's key actions never show).

  - the sidebar: Tab reaches its items, named buttons in the accent's ring;
    Enter and Space open a view with the keyboard at the view's start, one
    Tab from its first control;
  - the file browser opened by Enter takes the focus, Tab and Shift+Tab go
    round its controls only, Esc closes it and the focus is back on the
    button that opened it;
  - the close question takes the focus on its first answer, keeps Tab and
    Shift+Tab inside, is not answered by Esc, and its answer gives the focus
    back;
  - axe-core (the page tests' copy) over the home view, every tool view at
    rest, the file browser and the close question: no finding of impact
    critical or serious but the contrast of the theme's faint text colour.
"""

import os
import sys
import time

from e2e_lib import SOURCE, TITLE, Helper, check, keys, page_suite, program, wait_for

AXE = os.path.join(SOURCE, "..", "page", "node_modules", "axe-core", "axe.min.js")
VIEWS = ("home", "search", "dup", "rename", "disk", "classify", "junk", "similar", "empty", "diff", "hash",
         "tree", "hygiene")
ACCENT = "solid rgb(251, 113, 133)"
# The theme's tertiary text colour, about 3.4:1 on its backgrounds: the
# theme's own choice, the one contrast finding let through.
THEME_FAINT = "#5c6f6a"

FOCUSED = """
const el = document.activeElement, cs = getComputedStyle(el);
const where = el.tagName === 'H1' ? 'heading of ' + el.parentElement.id
  : el.dataset.view || el.id || el.textContent;
return [where, el.matches(':focus-visible') && cs.outlineStyle !== 'none'
  ? cs.outlineStyle + ' ' + cs.outlineColor : 'no ring'];
"""

FINDINGS = """
const done = arguments[arguments.length - 1];
const rules = {};
axe.getRules(['experimental']).forEach((r) => { rules[r.ruleId] = { enabled: true }; });
axe.run(document, { rules, resultTypes: ['violations'] }).then((r) => done(r.violations.flatMap((v) =>
  v.nodes.filter((n) => n.impact === 'critical' || n.impact === 'serious')
    .filter((n) => v.id !== 'color-contrast' || ((n.any[0] || {}).data || {}).fgColor !== arguments[0])
    .map((n) => v.id + ' (' + n.impact + '): ' + n.target.join(' ')))), (e) => done(['axe failed: ' + e]));
"""


def where(driver):
    """The focus: [the element, its ring] (see FOCUSED)."""
    return driver.run(FOCUSED)


def press(driver, key):
    """One real key press that moves the focus; where the focus is once it
    has moved (a loaded machine handles the key a while after it is sent),
    or after 5 s where it stays."""
    before = where(driver)
    keys(key)
    deadline = time.time() + 5
    got = where(driver)
    while got == before and time.time() < deadline:
        time.sleep(0.05)
        got = where(driver)
    return got


def sidebar(driver):
    shown = lambda: driver.run("return document.querySelector('main > .view.active').id")
    # The page has just loaded: the first key press starts in the page.
    check("Tab reaches the first item, ringed in the accent", press(driver, "Tab"), ["home", ACCENT])
    check("a named button", driver.run(
        "return [document.activeElement.getAttribute('role'), document.activeElement.getAttribute('aria-label')]"),
        ["button", "首页"])
    press(driver, "Tab")
    press(driver, "Tab")
    check("Enter on the third item moves the keyboard to its view's start, which shows no ring",
          press(driver, "Return"), ["heading of view-dup", "no ring"])
    check("and shows that view", shown(), "view-dup")
    check("one Tab from its first control", press(driver, "Tab"), ["dp-pick-dir", ACCENT])
    check("Shift+Tab from there: the sidebar's last item", press(driver, "shift+Tab"), ["hygiene", ACCENT])
    press(driver, "shift+Tab")
    check("Space opens an item's view, at its start too", press(driver, "space")[0], "heading of view-tree")
    check("that view", shown(), "view-tree")


def file_browser(driver):
    inside = lambda: driver.run("return document.getElementById('fp-modal').contains(document.activeElement)")
    is_open = lambda: driver.run("return !document.getElementById('fp-modal').classList.contains('hidden')")
    # From the pick button of the tree view, however the sidebar did.
    driver.click("#nav .nav-item[data-view='tree']")
    driver.run("document.getElementById('tr-pick-dir').focus()")
    keys("Return")
    wait_for("Enter on the view's pick button opens the file browser", is_open, True)
    wait_for("which has the focus on its list", lambda: where(driver)[0], "fp-list")
    wait_for("and has listed the home folder", lambda: driver.run(
        "return document.querySelectorAll('#fp-quick button').length > 0"
        " && document.getElementById('fp-path').value !== ''"), True)
    # Its first control; Shift+Tab from there goes round to its last.
    driver.run("document.querySelector('#fp-quick button').focus()")
    check("Shift+Tab from the first control goes round to the last",
          [press(driver, "shift+Tab")[0], inside()], ["fp-confirm", True])
    check("and Tab from the last back to the first", press(driver, "Tab")[0], "🏠 主目录")
    seen = []
    for key in ["Tab"] * 14 + ["shift+Tab"] * 14:
        press(driver, key)
        seen.append(inside())
    check("Tab and Shift+Tab, many times over, stay inside", seen, [True] * 28)
    keys("Escape")
    wait_for("Esc closes it", is_open, False)
    check("and picks nothing", driver.run("return document.getElementById('tr-dir').textContent"), "未选择")
    wait_for("the focus is back on the button that opened it", lambda: where(driver)[0], "tr-pick-dir")


def close_question(driver, helper):
    is_open = lambda: driver.run("return !document.getElementById('close-ask-modal').classList.contains('hidden')")
    driver.run("document.getElementById('tr-pick-dir').focus()")
    helper.run("close-window", TITLE)
    wait_for("the close button asks the page", is_open, True)
    wait_for("the question has the focus, on its first answer", lambda: where(driver)[0], "close-tray")
    seen = [press(driver, key)[0] for key in ["Tab"] * 3 + ["shift+Tab"] * 4]
    check("Tab and Shift+Tab go round its answers and its box",
          seen, ["close-quit", "close-remember", "close-tray", "close-remember", "close-quit", "close-tray",
                 "close-remember"])
    keys("Escape")
    check("Esc is no answer", [is_open(), where(driver)[0]], [True, "close-remember"])
    # 最小化到托盘: without a tray the window is only minimised, and the page stays.
    press(driver, "Tab")
    keys("Return")
    wait_for("Enter answers it", is_open, False)
    wait_for("the focus is back where it was", lambda: where(driver)[0], "tr-pick-dir")


def findings(driver, name):
    check("axe-core finds nothing serious: %s" % name, driver.run_async(FINDINGS, THEME_FAINT), [])


def engine(driver, helper):
    if not os.path.exists(AXE):
        check("axe-core is installed (scripts/deps.sh)", AXE, "present")
        return
    with open(AXE, encoding="utf-8") as f:
        driver.run(f.read() + "\nreturn typeof axe;")
    for view in VIEWS:
        driver.click("#nav .nav-item[data-view='%s']" % view)
        findings(driver, view)
    driver.click("#hy-pick-dir")
    wait_for("the file browser opens", lambda: driver.run(
        "return document.querySelectorAll('#fp-list .fp-row').length > 0"), True)
    findings(driver, "the file browser")
    driver.click("#fp-cancel")
    helper.run("close-window", TITLE)
    wait_for("the question is shown", lambda: driver.run(
        "return !document.getElementById('close-ask-modal').classList.contains('hidden')"), True)
    findings(driver, "the close question")
    driver.click("#close-tray")


def a11y_phase(args):
    helper = Helper(args.helper)
    with program(args, "a11y") as run:
        for name, part in (("sidebar", sidebar), ("file browser", file_browser),
                           ("close question", lambda d: close_question(d, helper)),
                           ("axe-core", lambda d: engine(d, helper))):
            try:
                part(run.driver)
            except Exception as e:  # one broken part must not hide the others
                check("the %s part runs to its end (%r)" % (name, e), False, True)
            # A box a failed part left open is closed before the next part.
            run.driver.run("for (const id of ['close-tray', 'fp-cancel']) {"
                           "  const b = document.getElementById(id);"
                           "  if (b.getClientRects().length) b.click(); }")


if __name__ == "__main__":
    sys.exit(page_suite(a11y_phase))
