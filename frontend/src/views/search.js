// The search: files below one folder by name and by text content, the hits
// in a table, and moving or copying the ticked hits into another folder
// (a plan, a confirmation, then a job), after which the search runs again.

// The transfer job's id and whether it moves, beside the search's own job.
const se = { dir: '', job: null, hits: [], ticked: [], transferJob: null, pendingMove: false };

// The characters with the Unicode White_Space property, as the native side
// trims; String.prototype.trim's set differs (U+FEFF in, U+0085 out).
const SE_BLANK = /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;
const SE_NO_TARGET = '未选择';

function seStatus(text) {
  $('se-progress-text').textContent = text;
}

function seHint(text) {
  $('se-action-hint').textContent = text;
}

// Busy hides the previous hits too; ending it empties the status line,
// where a failure or a cancel then writes its text.
function seSetBusy(on) {
  busyToggle($('se-start'), $('se-cancel'), $('se-progress'))(on);
  if (on) $('se-result-panel').classList.add('hidden');
  else seStatus('');
}

function seHitLine(hit) {
  const line = hit.matchLine;
  if (!Array.isArray(line)) return '';
  return html`<span class="dim">:${line[0]}</span> <span class="mono">${line[1]}</span>`;
}

function seHitRow(i) {
  const hit = se.hits[i];
  const box = html`<td><input type="checkbox" data-i="${i}" aria-label="${hit.path}"${se.ticked[i] ? raw(' checked') : ''}></td>`;
  const file = html`<td class="path-cell" title="${hit.path}">${hit.name}<br><span class="dim">${hit.path}</span></td>`;
  const open = html`<td><button class="mini" data-open="${i}" aria-label="${openLabel(hit.path)}">打开位置</button></td>`;
  return html`<tr>${box}${file}<td class="dim">${fmtBytes(hit.size)}</td><td>${seHitLine(hit)}</td>${open}</tr>`;
}

let seList = null;

// The hits in the order received, every one ticked; the page sorts nothing.
function renderSearchResults(p) {
  se.hits = Array.isArray(p.hits) ? p.hits : [];
  se.ticked = se.hits.map(() => true);
  $('se-result-panel').classList.remove('hidden');
  $('se-count').textContent = se.hits.length + (p.truncated ? ' 项（已达上限截断）' : ' 项');
  seList.show(se.hits.length);
}

// The paths of the ticked hits, in table order.
function seTickedPaths() {
  return se.hits.filter((hit, i) => se.ticked[i]).map((hit) => hit.path);
}

// The search job, on the start and cancel buttons.
function bindSearchJob() {
  return jobFeature({
    prefix: 'search',
    state: se,
    startBtn: $('se-start'),
    cancelBtn: $('se-cancel'),
    setBusy: seSetBusy,
    status: seStatus,
    failWord: '搜索失败：',
    begin(again) {
      if (!se.dir) {
        seStatus('请先选择目录');
        return null;
      }
      const name = $('se-name').value;
      const content = $('se-content').value;
      if (SE_BLANK.test(name) && SE_BLANK.test(content)) {
        seStatus('名称与内容至少填一项');
        return null;
      }
      // A search the user starts leaves behind what an earlier move said;
      // the one that follows a move keeps it.
      if (!again) seHint('');
      // The patterns go as typed: blanks inside or around them count.
      return {
        dir: se.dir,
        namePattern: name,
        nameIsRegex: $('se-name-regex').checked,
        contentPattern: content,
        contentIsRegex: $('se-content-regex').checked,
        skipHidden: !$('se-hidden').checked,
      };
    },
    progress: progressBlock({
      text: $('se-progress-text'),
      line: progressLine('已扫描 {} 项 · {}', 'done', 'current'),
    }),
    onDone: renderSearchResults,
  });
}

// Moving or copying the ticked hits: the plan, the confirmation and the
// transfer job, after which `searchJob` runs again.
function bindTransfer(searchJob) {
  // A move or copy runs from the plan to its done event with both buttons
  // disabled; its events are told apart by its job id alone. The mode goes
  // with the id its start answered.
  const step = actionStep([$('se-move'), $('se-copy')]);
  let startArgs = null;
  let startedMove = false;
  const transfer = {
    get job() { return se.transferJob; },
    set job(id) {
      if (id !== null) se.pendingMove = startedMove;
      se.transferJob = id;
    },
  };
  const afterTransfer = (p) => {
    const summary = p.summary || {};
    if (!p.cancelled) seHint((se.pendingMove ? '移动' : '复制') + '完成 ' + summary.done + '/' + summary.total);
    // What moved is gone from the folder: the search runs again, unless it
    // is running already.
    if (Number(summary.done) > 0) searchJob.again();
  };
  const transferJob = jobFeature({
    prefix: 'transfer',
    state: transfer,
    startBtn: null,
    cancelBtn: null,
    setBusy: (on) => { if (!on) step.end(); },
    status: seHint,
    failWord: null,
    begin: () => startArgs,
    progress: progressBlock({ text: $('se-action-hint'), line: progressLine('处理中 {}/{}…', 'done', 'total') }),
    onDone: afterTransfer,
    onCancelled: afterTransfer,
  });

  function doTransfer(move) {
    if (!step.begin()) return;
    const target = $('se-target').textContent;
    const paths = seTickedPaths();
    if (target === SE_NO_TARGET || !paths.length) {
      step.end();
      seHint(target === SE_NO_TARGET ? '请先选择目标目录' : '请先勾选文件');
      return;
    }
    invoke('transfer_plan', { paths, targetDir: target, policy: $('se-policy').value }).then((plan) => {
      const items = (Array.isArray(plan) ? plan : []).filter((item) => item.ok);
      if (!items.length) {
        step.end();
        seHint('没有可处理的项');
        return;
      }
      const verb = move ? '移动' : '复制';
      if (!confirm(verb + ' ' + items.length + ' 个文件到 ' + target + '？')) {
        step.end();
        return;
      }
      startArgs = { items, isMove: move };
      startedMove = move;
      transferJob.run();
      startArgs = null;
    }, (e) => {
      step.end();
      seHint(errText(e));
    });
  }

  $('se-move').addEventListener('click', () => doTransfer(true));
  $('se-copy').addEventListener('click', () => doTransfer(false));
}

function bindSearch() {
  seList = windowList({ body: $('se-table').tBodies[0], row: seHitRow });
  bindTransfer(bindSearchJob());
  folderPicker({ button: $('se-pick-dir'), label: $('se-dir'), state: se });
  // The target lives in its label only; a second object keeps it out of se.
  folderPicker({ button: $('se-pick-target'), label: $('se-target'), state: {} });

  $('se-table').addEventListener('click', (e) => {
    const button = e.target.closest('button[data-open]');
    if (!button) return;
    invoke('open_path', { path: se.hits[Number(button.dataset.open)].path }).catch((err) => alert(errText(err)));
  });
  $('se-table').addEventListener('change', (e) => {
    if (e.target.dataset.i !== undefined) se.ticked[Number(e.target.dataset.i)] = e.target.checked;
  });
  // A toggle over every hit, drawn or not: everything ticked clears,
  // anything else ticks them all.
  $('se-sel-all').addEventListener('click', () => {
    const all = se.ticked.every(Boolean);
    se.ticked.fill(!all);
    seList.redraw();
  });
}

defineView('search', bindSearch);
