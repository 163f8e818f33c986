// The view kit: what the tool views share beyond the job protocol. Picking a
// folder into a view, the progress line, one change of files at a time,
// copying a text to the clipboard, moving ticked entries to the trash
// followed by a rescan, and keep marks. Long lists and texts drawn a screen
// at a time have files of their own (list.js, textview.js).

// Failures inside a pick button's handler go to the message box.
function withPick(promise, use) {
  promise.then(use).catch((e) => alert(errText(e)));
}

// folderPicker(o) makes a button pick one folder into a view:
//   o.button  the pick button; a click opens the in-page browser (pickFolder)
//   o.label   the element that shows the picked path as its text
//   o.state   the view's state object, which holds the path ...
//   o.key     ... under this member, "dir" when left out
//   o.onPick  optional function(path), after the state and the label are set
// A dialog closed without a choice, or confirmed with an empty path, changes
// nothing. A failure of the pick shows its text in the message box.
function folderPicker(o) {
  const key = o.key || 'dir';
  o.button.addEventListener('click', () => withPick(pickFolder(), (r) => {
    if (!r.path) return;
    o.state[key] = r.path;
    o.label.textContent = r.path;
    if (o.onPick) o.onPick(r.path);
  }));
}

// done / total as a whole percentage, a half upwards; 0 without a total.
function percentOf(p) {
  const total = Number(p.total) || 0;
  return total > 0 ? Math.round((Number(p.done) || 0) * 100 / total) : 0;
}

// A line in a view's own wording: each "{}" of `template` takes the next of
// `values`, and a value the event left out (undefined or null) shows as
// nothing rather than as a word of the script.
function fillText(template, ...values) {
  let k = 0;
  return template.replace(/\{\}/g, () => {
    const v = values[k++];
    return v === undefined || v === null ? '' : String(v);
  });
}

// progressLine(template, ...keys): a progressBlock's line, the template
// filled with the payload's members of those names, in order:
//   progressLine('已扫描 {} 项 · {}', 'done', 'current')
function progressLine(template, ...keys) {
  return (p) => fillText(template, ...keys.map((key) => p[key]));
}

// progressBlock(o) drives one view's progress line, and the bar beside it
// where the bar shows a percentage:
//   o.text     the element that shows the line: the text beside the bar, or
//              the view's status line
//   o.line     function(payload) -> the line, in the view's wording
//              (progressLine makes one from the view's template)
//   o.bar      optional: the bar whose --pct shows done / total; an
//              indeterminate bar needs nothing
// It returns {update, reset}: update(payload) for each accepted progress
// event, reset() when the job ends (jobFeature calls both). While it shows
// progress the line keeps to one line and ends in an ellipsis, since the
// name of the file at hand may be one long word that would push the page
// sideways. Reset takes the last line away unless something else has been
// written since, and puts a percentage bar back to 0% at once.
//
// The line is written at once, the bar at most once per animation frame: a
// scan sends hundreds of events a second, and each new width would restart
// the fill's transition before it had moved, leaving it near empty.
function progressBlock(o) {
  let frame = 0;
  let pct = 0;
  let shown = null;

  function update(p) {
    shown = o.line(p);
    o.text.textContent = shown;
    o.text.classList.add('one-line');
    if (!o.bar) return;
    pct = percentOf(p);
    if (!frame) {
      frame = requestAnimationFrame(() => {
        frame = 0;
        o.bar.style.setProperty('--pct', pct + '%');
      });
    }
  }

  function reset() {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    if (o.bar) o.bar.style.setProperty('--pct', '0%');
    if (shown !== null && o.text.textContent === shown) o.text.textContent = '';
    o.text.classList.remove('one-line');
    shown = null;
  }

  return { update, reset };
}

// actionStep(buttons) keeps one change of files (a trash, an apply, a fix, a
// transfer) from being started twice: while it runs its buttons are
// disabled. A second click would otherwise send the same paths again, and
// its answer, counting as failed what the first one had already moved,
// would be the one the view shows.
// It returns {begin, end, run}: begin() false when a step runs already, else
// true with the buttons disabled; end() gives them back the state they had,
// and the keyboard where one of them had it at begin() (a disabled button
// loses it, and it would be left nowhere); run(f) begins, calls f() (its
// confirmation, then the call's promise; any other value for a step
// declined) and ends when that settles, or does nothing while a step runs.
// A click on a disabled button can still reach its listener (an event
// dispatched to it), so the check is in the step.
function actionStep(buttons) {
  let running = false;
  let before = [];
  let focused = null;
  function begin() {
    if (running) return false;
    running = true;
    before = buttons.map((b) => b.disabled);
    focused = buttons.includes(document.activeElement) ? document.activeElement : null;
    buttons.forEach((b) => { b.disabled = true; });
    return true;
  }
  function end() {
    if (!running) return;
    running = false;
    buttons.forEach((b, i) => { b.disabled = before[i]; });
    // The keyboard goes back to the button, or where the step took that
    // away (an apply that shows its undo instead) to another of its
    // buttons, else to the start of the view.
    const back = focused;
    focused = null;
    if (!back || (document.activeElement !== document.body && document.activeElement !== back)) return;
    const usable = (b) => !b.disabled && b.getClientRects().length > 0;
    const to = usable(back) ? back : buttons.find(usable);
    if (to) to.focus({ preventScroll: true });
    else focusViewStart(back.closest('section.view'));
  }
  function run(f) {
    if (!begin()) return null;
    let p;
    try {
      p = Promise.resolve(f());
    } catch (e) {
      p = Promise.reject(e);
    }
    return p.finally(end);
  }
  return { begin, end, run };
}

// Writes a text to the system clipboard through the web view. The promise
// settles once the clipboard took it, and is rejected when the clipboard
// refused it or the web view offers none.
function copyText(text) {
  const clipboard = navigator.clipboard;
  return clipboard && clipboard.writeText ? clipboard.writeText(text) : Promise.reject(new Error('no clipboard'));
}

// What trash_paths did, as a message: how many were moved and, when some were
// not, how many and the first one's reason.
function trashSummary(r) {
  const failed = r.failed || [];
  let msg = '已移入废纸篓 ' + r.ok + ' 个';
  if (failed.length) msg += '，失败 ' + failed.length + '：' + failed[0].reason;
  return msg;
}

// trashFlow(o) makes a button move the ticked entries of a view to the trash:
//   o.button    the button
//   o.paths     function() -> the ticked paths, in page order; with none, a
//               click asks nothing and sends nothing
//   o.none      optional function() called for such a click (a view's prompt)
//   o.question  function(n) -> the confirmation box's text for n paths; a
//               declined question sends nothing
//   o.job       the view's jobFeature: after the report its again() scans
//               again, also when nothing was moved
//   o.report    optional function(result) showing the TrashResult; by default
//               a message box with trashSummary(result)
//   o.fail      optional function(text) for a rejected call, which is not
//               followed by a scan; by default a message box
// The button is disabled from the confirmation to the answer (actionStep).
function trashFlow(o) {
  const report = o.report || ((r) => alert(trashSummary(r)));
  const fail = o.fail || ((text) => alert(text));
  const step = actionStep([o.button]);
  o.button.addEventListener('click', () => {
    if (!step.begin()) return;
    const paths = o.paths();
    if (!paths.length) {
      step.end();
      if (o.none) o.none();
      return;
    }
    if (!confirm(o.question(paths.length))) {
      step.end();
      return;
    }
    invoke('trash_paths', { paths }).then((r) => {
      step.end();
      report(r);
      o.job.again();
    }, (e) => {
      step.end();
      fail(errText(e));
    });
  });
}

// The name a screen reader gives a row's "打开位置" button: the button's own
// word and the path it opens, so that a list of them does not read as one
// word over and over. (A row's check box is named by its path alone.)
function openLabel(path) {
  return '打开位置：' + path;
}

// keepMarks(o) makes a view's keep mark follow the ticks of its rows: a row
// whose box is cleared shows the mark (at its end), a ticked row shows none,
// wherever the row stands.
//   o.container  the element holding the rows; it hears every box's change
//   o.row        the CSS selector of a row, the box's nearest such ancestor
//   o.mark       the mark's markup (html``), with the class `keep`
//   o.onChange   optional function(box), after every change of a box, for
//                the view to note the tick in its model
function keepMarks(o) {
  o.container.addEventListener('change', (e) => {
    const box = e.target;
    if (!box.matches('input[type="checkbox"]')) return;
    const row = box.closest(o.row);
    const keep = row && row.querySelector('.keep');
    if (box.checked && keep) keep.remove();
    if (row && !box.checked && !keep) appendHtml(row, o.mark);
    if (o.onChange) o.onChange(box);
  });
}
