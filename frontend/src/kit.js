// The view kit: what the tool views share beyond the job protocol. Picking a
// folder into a view, the progress block, and moving ticked entries to the
// trash followed by a rescan.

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

// progressBlock(o) drives one view's progress block, a bar beside a text:
//   o.bar      the bar element
//   o.text     the text element beside it
//   o.line     function(payload) -> the text, in the view's wording
//   o.percent  true when the bar shows done / total (its --pct); false or left
//              out for an indeterminate bar, which is left alone
// It returns {update, reset}: update(payload) for each accepted progress
// event, reset() when the view stops being busy (a percentage bar goes back
// to 0% at once). The text keeps the last line until the next update.
//
// The text is written at once, the bar at most once per animation frame: a
// scan sends hundreds of events a second, and each new width would restart
// the fill's transition before it had moved, leaving it near empty.
function progressBlock(o) {
  let frame = 0;
  let pct = 0;

  function update(p) {
    o.text.textContent = o.line(p);
    if (!o.percent) return;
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
    if (o.percent) o.bar.style.setProperty('--pct', '0%');
  }

  return { update, reset };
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
//   o.job       the view's jobFeature: after the report its run() scans again,
//               also when nothing was moved
//   o.report    optional function(result) showing the TrashResult; by default
//               a message box with trashSummary(result)
//   o.fail      optional function(text) for a rejected call, which is not
//               followed by a scan; by default a message box
function trashFlow(o) {
  const report = o.report || ((r) => alert(trashSummary(r)));
  const fail = o.fail || ((text) => alert(text));
  o.button.addEventListener('click', () => {
    const paths = o.paths();
    if (!paths.length) {
      if (o.none) o.none();
      return;
    }
    if (!confirm(o.question(paths.length))) return;
    invoke('trash_paths', { paths }).then((r) => {
      report(r);
      o.job.run();
    }, (e) => fail(errText(e)));
  });
}
