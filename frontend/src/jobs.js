// Background jobs, the page side: one implementation for every tool view.
//
// jobFeature(o) wires one view to one kind of background job:
//   o.prefix      the feature's name: "dup" listens to dup-progress/-done/-failed,
//                 starts with dup_start (answered with {jobId}) and cancels
//                 with dup_cancel
//   o.startCmd    optional: the start command where it is not prefix_start
//                 (the checksum list's verify_checksums_start)
//   o.state       the view's state object; its `job` member is the followed id
//   o.startBtn    the start button: disabled while busy, and the guard against
//                 a second start (also for rescans)
//   o.cancelBtn   the cancel button, or null when the view cannot cancel
//   o.setBusy     function(on) for the busy state, or null for views without one
//   o.status      function(text) writing the view's status line
//   o.failWord    e.g. "扫描失败：", or null when the feature has no failed event
//   o.begin       function(again) -> start arguments, or null when the view's
//                 guard stopped it (it has then written its prompt itself);
//                 `again` is true for a scan that follows the view's own
//                 change of files, false for one the user asked for
//   o.progress    the view's progressBlock (kit.js): it takes every progress
//                 event, and is reset when the job ends or fails to start
//   o.onDone      function(payload), for a done event that was not cancelled
//   o.onCancelled optional function(payload), after "已取消" has been written
// It returns {run, again}: run() is the start button's path, again() the scan
// that follows a change of files (both do nothing while the start button is
// disabled); where that scan takes away what had the keyboard, again() puts
// the keyboard at the start of the view.
//
// The host may deliver a job's events before the answer that names its id.
// While a start answer is outstanding, events with an unknown id are held;
// when the answer comes, those of the named job are applied in order and the
// rest are dropped, so a view never stays busy after its job has ended.
function jobFeature(o) {
  const startCmd = o.startCmd || o.prefix + '_start';
  const held = [];
  let starting = 0;

  function apply(kind, p) {
    if (kind === 'progress') {
      o.progress.update(p);
      return;
    }
    o.state.job = null;
    o.progress.reset();
    if (o.setBusy) o.setBusy(false);
    if (kind === 'failed') {
      o.status(o.failWord + p.error);
    } else if (p.cancelled) {
      o.status('已取消');
      if (o.onCancelled) o.onCancelled(p);
    } else {
      o.onDone(p);
    }
  }

  function receive(kind) {
    return (ev) => {
      const p = (ev && ev.payload) || {};
      if (o.state.job !== null && o.state.job !== undefined && p.jobId === o.state.job) {
        apply(kind, p);
      } else if (starting > 0) {
        held.push([kind, p]);
      }
    };
  }

  function adopt(id) {
    const mine = [];
    for (let i = 0; i < held.length;) {
      if (held[i][1].jobId === id) mine.push(held.splice(i, 1)[0]);
      else i++;
    }
    if (starting === 0) held.length = 0;
    for (const [kind, p] of mine) {
      if (o.state.job !== id) break;
      apply(kind, p);
    }
  }

  function start(again) {
    if (o.startBtn && o.startBtn.disabled) return;
    const args = o.begin(again);
    if (!args) return;
    if (o.setBusy) o.setBusy(true);
    starting++;
    invoke(startCmd, args).then((r) => {
      starting--;
      o.state.job = r.jobId;
      adopt(r.jobId);
    }, (e) => {
      starting--;
      if (starting === 0) held.length = 0;
      o.progress.reset();
      if (o.setBusy) o.setBusy(false);
      o.status(errText(e));
    });
  }

  function cancel() {
    if (o.state.job === null || o.state.job === undefined) return;
    invoke(o.prefix + '_cancel', { jobId: o.state.job }).catch(() => {});
  }

  listen(o.prefix + '-progress', receive('progress'));
  listen(o.prefix + '-done', receive('done'));
  if (o.failWord !== null && o.failWord !== undefined) listen(o.prefix + '-failed', receive('failed'));
  const run = () => start(false);
  // The scan after a change of files takes the old result away, and with it
  // most often the button that had the keyboard (its trash, move or fix
  // button): the keyboard then goes to the start of the view, not nowhere.
  const again = () => {
    const view = o.startBtn && o.startBtn.closest('section.view');
    const had = document.activeElement;
    start(true);
    if (view && had && view.contains(had) && !had.getClientRects().length) focusViewStart(view);
  };
  if (o.startBtn) o.startBtn.addEventListener('click', run);
  if (o.cancelBtn) o.cancelBtn.addEventListener('click', cancel);
  return { run, again };
}

// The usual busy state: start disabled, cancel button and progress block shown.
function busyToggle(startBtn, cancelBtn, progress) {
  return (on) => {
    startBtn.disabled = on;
    if (cancelBtn) cancelBtn.classList.toggle('hidden', !on);
    if (progress) progress.classList.toggle('hidden', !on);
  };
}
