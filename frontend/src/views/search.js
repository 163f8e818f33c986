// The search: files below one folder by name and by text content, the hits
// in a table, and moving or copying the ticked hits into another folder
// (a plan, a confirmation, then a job), after which the search runs again.

const se = { dir: '', job: null };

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

function seHitRow(hit) {
  const box = html`<td><input type="checkbox" checked></td>`;
  const file = html`<td class="path-cell" title="${hit.path}">${hit.name}<br><span class="dim">${hit.path}</span></td>`;
  const open = html`<td><button class="mini" data-open>打开位置</button></td>`;
  return html`<tr>${box}${file}<td class="dim">${fmtBytes(hit.size)}</td><td>${seHitLine(hit)}</td>${open}</tr>`;
}

// The hits in the order received; the page sorts nothing.
function renderSearchResults(p) {
  const hits = Array.isArray(p.hits) ? p.hits : [];
  $('se-result-panel').classList.remove('hidden');
  $('se-count').textContent = hits.length + (p.truncated ? ' 项（已达上限截断）' : ' 项');
  setHtml($('se-table').tBodies[0], html`${hits.map(seHitRow)}`);
}

function seBoxes() {
  return Array.from($('se-table').tBodies[0].querySelectorAll('input[type="checkbox"]'));
}

// A row's path as the table shows it: the file cell's dim line, or the
// whole cell where it has none.
function seRowPath(row) {
  const cell = row.querySelector('.path-cell');
  const dim = cell.querySelector('.dim');
  return (dim || cell).textContent;
}

function bindSearch() {
  const searchJob = jobFeature({
    prefix: 'search',
    startCmd: 'search_start',
    cancelCmd: 'search_cancel',
    state: se,
    startBtn: $('se-start'),
    cancelBtn: $('se-cancel'),
    setBusy: seSetBusy,
    status: seStatus,
    failWord: '搜索失败：',
    begin() {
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
    onProgress: (p) => seStatus('已扫描 ' + p.done + ' 项 · ' + (p.current === undefined ? '' : p.current)),
    onDone: renderSearchResults,
  });

  // The transfer has no busy state: its job id is replaced by each start,
  // and its events are told apart by it alone. The mode goes with the id
  // its start answered.
  let startArgs = null;
  let startedMove = false;
  const transfer = {
    get job() { return se.transferJob === undefined ? null : se.transferJob; },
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
    if (Number(summary.done) > 0) searchJob.run();
  };
  const transferJob = jobFeature({
    prefix: 'transfer',
    startCmd: 'transfer_start',
    cancelCmd: null,
    state: transfer,
    startBtn: null,
    cancelBtn: null,
    setBusy: null,
    status: seHint,
    failWord: null,
    begin: () => startArgs,
    onProgress: (p) => seHint('处理中 ' + p.done + '/' + p.total + '…'),
    onDone: afterTransfer,
    onCancelled: afterTransfer,
  });

  function doTransfer(move) {
    const target = $('se-target').textContent;
    if (target === SE_NO_TARGET) {
      seHint('请先选择目标目录');
      return;
    }
    const paths = seBoxes().filter((b) => b.checked).map((b) => seRowPath(b.closest('tr')));
    if (!paths.length) {
      seHint('请先勾选文件');
      return;
    }
    invoke('transfer_plan', { paths, targetDir: target, policy: $('se-policy').value }).then((plan) => {
      const items = (Array.isArray(plan) ? plan : []).filter((item) => item.ok);
      if (!items.length) {
        seHint('没有可处理的项');
        return;
      }
      const verb = move ? '移动' : '复制';
      if (!confirm(verb + ' ' + items.length + ' 个文件到 ' + target + '？')) return;
      startArgs = { items, isMove: move };
      startedMove = move;
      transferJob.run();
      startArgs = null;
    }, (e) => seHint(errText(e)));
  }

  folderPicker({ button: $('se-pick-dir'), label: $('se-dir'), state: se });
  // The target lives in its label only; a second object keeps it out of se.
  folderPicker({ button: $('se-pick-target'), label: $('se-target'), state: {} });

  $('se-table').addEventListener('click', (e) => {
    const button = e.target.closest('button[data-open]');
    if (!button) return;
    invoke('open_path', { path: seRowPath(button.closest('tr')) }).catch((err) => alert(errText(err)));
  });
  // A toggle: everything ticked clears, anything else ticks every row.
  $('se-sel-all').addEventListener('click', () => {
    const boxes = seBoxes();
    const all = boxes.every((b) => b.checked);
    boxes.forEach((b) => { b.checked = !all; });
  });
  $('se-move').addEventListener('click', () => doTransfer(true));
  $('se-copy').addEventListener('click', () => doTransfer(false));
}

defineView('search', bindSearch);
