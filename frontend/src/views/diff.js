// The folder comparison: two folders lined up by relative path, with what
// only one side has and the files that differ, under a one-line summary.

const df = { left: '', right: '', job: null };

function dfStatus(text) {
  $('df-status').textContent = text;
}

// Starting leaves the last result on display until the next one arrives.
function dfSetBusy(on) {
  busyToggle($('df-start'), $('df-cancel'), $('df-progress'))(on);
  if (!on) dfStatus('');
}

function diffPathCell(e) {
  return html`<td class="path-cell" title="${e.path}">${e.path}</td>`;
}

function diffSizeCell(e) {
  return html`<td class="dim">${fmtBytes(e.size)}</td>`;
}

function diffRows(table, rows) {
  setHtml(table.querySelector('tbody'), html`${rows}`);
}

// One side's entries, in the order received: kind, path, size.
function fillTable(table, entries) {
  diffRows(table, entries.map((e) => html`<tr><td>${e.isDir ? '📁' : '📄'} </td>${diffPathCell(e)}${diffSizeCell(e)}</tr>`));
}

function renderDiffReport(r) {
  const list = (v) => (Array.isArray(v) ? v : []);
  const onlyLeft = list(r.onlyLeft);
  const onlyRight = list(r.onlyRight);
  const changed = list(r.changed);
  $('df-panel').classList.remove('hidden');
  $('df-summary').textContent = '仅左侧 ' + onlyLeft.length + ' · 仅右侧 ' + onlyRight.length +
    ' · 内容不同 ' + changed.length + ' · 完全一致 ' + r.identicalFiles + '（共比对 ' + r.comparedFiles + ' 个文件）';
  fillTable($('df-only-left'), onlyLeft);
  fillTable($('df-only-right'), onlyRight);
  // The size on these rows is the left file's.
  diffRows($('df-changed'), changed.map((e) => html`<tr>${diffPathCell(e)}${diffSizeCell(e)}</tr>`));
}

function bindDiff() {
  jobFeature({
    prefix: 'diff',
    startCmd: 'diff_start',
    cancelCmd: 'diff_cancel',
    state: df,
    startBtn: $('df-start'),
    cancelBtn: $('df-cancel'),
    setBusy: dfSetBusy,
    status: dfStatus,
    failWord: '对比失败：',
    begin() {
      if (!df.left || !df.right) {
        dfStatus('请先选择左右两个目录');
        return null;
      }
      return { left: df.left, right: df.right, compareContent: $('df-content').checked };
    },
    onProgress: (p) => dfStatus('已遍历 ' + p.done + ' 项 · ' + (p.current === undefined || p.current === null ? '' : p.current)),
    onDone: (p) => renderDiffReport(p.report || {}),
  });

  folderPicker({ button: $('df-pick-left'), label: $('df-left'), state: df, key: 'left' });
  folderPicker({ button: $('df-pick-right'), label: $('df-right'), state: df, key: 'right' });
}

defineView('diff', bindDiff);
