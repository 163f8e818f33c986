// The empty-folder finder: scans one folder, lists the empty folders below it
// deepest first with every row ticked, and moves the ticked ones to the trash,
// children before their parents, followed by a rescan.

const em = { dir: '', job: null, dirs: [], ticked: [] };

function emptySummary(text) {
  $('em-summary').textContent = text;
}

function emptyRow(i) {
  const path = em.dirs[i];
  const box = html`<td><input type="checkbox" data-i="${i}" aria-label="${path}"${em.ticked[i] ? raw(' checked') : ''}></td>`;
  return html`<tr>${box}<td class="path-cell" title="${path}">${path}</td></tr>`;
}

let emList = null;

// The rows in the order received, which is deepest first, every one
// ticked: removing them in table order takes a folder's children before
// the folder.
function renderEmptyRows(dirs) {
  em.dirs = dirs;
  em.ticked = dirs.map(() => true);
  $('em-panel').classList.toggle('hidden', dirs.length === 0);
  emList.show(dirs.length);
}

function emptyTicked() {
  return em.dirs.filter((path, i) => em.ticked[i]);
}

function bindEmpty() {
  emList = windowList({ body: $('em-table').tBodies[0], row: emptyRow });
  $('em-table').addEventListener('change', (e) => {
    if (e.target.dataset.i !== undefined) em.ticked[Number(e.target.dataset.i)] = e.target.checked;
  });
  const emSetBusy = busyToggle($('em-start'), $('em-cancel'), $('em-progress'));
  const emptyJob = jobFeature({
    prefix: 'empty',
    state: em,
    startBtn: $('em-start'),
    cancelBtn: $('em-cancel'),
    setBusy: emSetBusy,
    status: emptySummary,
    failWord: '扫描失败：',
    // The status line and the last table stay until the scan says more.
    begin() {
      if (!em.dir) {
        emptySummary('请先选择目录');
        return null;
      }
      return { dir: em.dir, skipHidden: !$('em-hidden').checked };
    },
    progress: progressBlock({ text: $('em-summary'), line: progressLine('扫描中 {} 项…', 'done') }),
    onDone(p) {
      const dirs = Array.isArray(p.dirs) ? p.dirs : [];
      renderEmptyRows(dirs);
      emptySummary(dirs.length ? '发现 ' + dirs.length + ' 个空目录' : '没有发现空目录');
    },
  });

  folderPicker({ button: $('em-pick-dir'), label: $('em-dir'), state: em });

  const hint = (text) => { $('em-action-hint').textContent = text; };
  trashFlow({
    button: $('em-trash'),
    paths() {
      const paths = emptyTicked();
      if (!paths.length) hint('请先勾选要清理的目录');
      return paths;
    },
    question: (n) => '将 ' + n + ' 个空目录移入废纸篓？（可恢复）',
    job: emptyJob,
    report(r) {
      const failed = r.failed || [];
      hint('已移入废纸篓 ' + r.ok + (failed.length ? ' 个，失败 ' + failed.length : ' 个'));
    },
    fail: hint,
  });
}

defineView('empty', bindEmpty);
