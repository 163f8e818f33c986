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

// `role`: the path names its row to assistive technology in the two
// tables without a head row.
function diffPathCell(e, role) {
  return html`<td class="path-cell"${role ? raw(' role="rowheader"') : ''} title="${e.path}">${e.path}</td>`;
}

function diffSizeCell(e) {
  return html`<td class="dim">${fmtBytes(e.size)}</td>`;
}

// One side's entry: kind, path, size. The kind is a picture, named in words.
function diffOnlyRow(e) {
  const kind = e.isDir ? html`<td aria-label="文件夹">📁 </td>` : html`<td aria-label="文件">📄 </td>`;
  return html`<tr>${kind}${diffPathCell(e, true)}${diffSizeCell(e)}</tr>`;
}

// A changed entry; the size on these rows is the left file's.
function diffChangedRow(e) {
  return html`<tr>${diffPathCell(e)}${diffSizeCell(e)}</tr>`;
}

// The three tables grow with their content and the main area scrolls:
// each draws the rows of its entries that are in sight. By table id, the
// function that fills it.
const diffFills = {};

function diffTable(id, row) {
  let entries = [];
  const list = windowList({ body: $(id).tBodies[0], row: (i) => row(entries[i]) });
  diffFills[id] = (next) => {
    entries = next;
    list.show(entries.length);
  };
}

// Fills one table with its entries, in the order received.
function fillTable(id, entries) {
  diffFills[id](entries);
}

function renderDiffReport(r) {
  const list = (v) => (Array.isArray(v) ? v : []);
  const onlyLeft = list(r.onlyLeft);
  const onlyRight = list(r.onlyRight);
  const changed = list(r.changed);
  $('df-panel').classList.remove('hidden');
  $('df-summary').textContent = '仅左侧 ' + onlyLeft.length + ' · 仅右侧 ' + onlyRight.length +
    ' · 内容不同 ' + changed.length + ' · 完全一致 ' + r.identicalFiles + '（共比对 ' + r.comparedFiles + ' 个文件）';
  fillTable('df-only-left', onlyLeft);
  fillTable('df-only-right', onlyRight);
  fillTable('df-changed', changed);
}

function bindDiff() {
  diffTable('df-only-left', diffOnlyRow);
  diffTable('df-only-right', diffOnlyRow);
  diffTable('df-changed', diffChangedRow);
  jobFeature({
    prefix: 'diff',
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
    progress: progressBlock({
      text: $('df-status'),
      line: progressLine('已遍历 {} 项 · {}', 'done', 'current'),
    }),
    onDone: (p) => renderDiffReport(p.report || {}),
  });

  folderPicker({ button: $('df-pick-left'), label: $('df-left'), state: df, key: 'left' });
  folderPicker({ button: $('df-pick-right'), label: $('df-right'), state: df, key: 'right' });
}

defineView('diff', bindDiff);
