// The junk clean-up: scans one folder by the ticked rule groups, lists the
// junk files found, each ticked, and moves the ticked ones to the trash.

const jk = { dir: '', job: null, items: [], ticked: [] };

// The rule groups in their fixed order; each has the check box "jk-" + id.
const JUNK_GROUPS = ['macos', 'windows', 'temp', 'dump'];

// The paragraph of the failure box when the system refused access.
const JUNK_PERMISSION_ADVICE =
  '多数为权限问题：请在 系统设置→隐私与安全性→完全磁盘访问权限 中勾选Ordalis后重试；root 所有的文件（如 /cores 转储）任何用户应用都无法删除。';

// How many failures the box lists.
const JUNK_FAILURES_SHOWN = 5;

function junkStatus(text) {
  $('jk-summary').textContent = text;
}

function junkAction(text) {
  $('jk-action-hint').textContent = text;
}

const jkSetBusy = busyToggle($('jk-start'), $('jk-cancel'), $('jk-progress'));

// The summary of a report: its count and size with the skip notes that are
// not 0, or the all-clear without them.
function junkSummary(r) {
  if (!r || !Number(r.count)) return '很干净，没有发现垃圾文件';
  const notes = [];
  if (Number(r.skippedOwned)) notes.push('归属跳过 ' + r.skippedOwned);
  if (Number(r.skippedAge)) notes.push('年龄跳过 ' + r.skippedAge);
  if (Number(r.skippedProtected)) notes.push('系统区域跳过 ' + r.skippedProtected);
  const line = '发现 ' + r.count + ' 个垃圾文件，共 ' + fmtBytes(r.totalBytes);
  return notes.length ? line + '（' + notes.join(' · ') + '）' : line;
}

function junkRow(i) {
  const item = jk.items[i];
  const box = html`<td><input type="checkbox" data-i="${i}" aria-label="${item.path}"${jk.ticked[i] ? raw(' checked') : ''}></td>`;
  const group = html`<td><span class="chip">${item.group}</span></td>`;
  const path = html`<td class="path-cell" title="${item.path}">${item.path}</td>`;
  return html`<tr>${box}${group}${path}<td class="dim">${fmtBytes(item.size)}</td></tr>`;
}

let jkList = null;

// The rows in the order received, every one ticked; the page sorts nothing.
function renderJunkReport(r) {
  jk.items = r && Array.isArray(r.items) ? r.items : [];
  jk.ticked = jk.items.map(() => true);
  $('jk-panel').classList.toggle('hidden', jk.items.length === 0);
  junkStatus(junkSummary(r));
  jkList.show(jk.items.length);
}

// The paths of the ticked rows, in table order.
function junkTickedPaths() {
  return jk.items.filter((item, i) => jk.ticked[i]).map((item) => item.path);
}

// What trash_paths did: the action line, and a message box when some paths
// were not moved, with the first few of them and their reasons.
function reportJunkTrash(r) {
  const failed = r.failed || [];
  if (!failed.length) {
    junkAction('已移入废纸篓 ' + r.ok + ' 个');
    return;
  }
  const counts = '成功 ' + r.ok + ' 个，失败 ' + failed.length + ' 个';
  let msg = counts + '\n\n';
  if (failed.some((f) => String(f.reason).includes('无权限'))) msg += JUNK_PERMISSION_ADVICE + '\n\n';
  msg += failed.slice(0, JUNK_FAILURES_SHOWN).map((f) => '· ' + f.path + '\n  ' + f.reason).join('\n');
  alert(msg);
  junkAction(counts);
}

function bindJunk() {
  jkList = windowList({ body: $('jk-table').tBodies[0], row: junkRow });
  $('jk-table').addEventListener('change', (e) => {
    if (e.target.dataset.i !== undefined) jk.ticked[Number(e.target.dataset.i)] = e.target.checked;
  });
  const junkJob = jobFeature({
    prefix: 'junk',
    state: jk,
    startBtn: $('jk-start'),
    cancelBtn: $('jk-cancel'),
    setBusy: jkSetBusy,
    status: junkStatus,
    failWord: '扫描失败：',
    // Starting clears nothing but the last removal's line (which a rescan
    // after a removal keeps): the last table stays usable while it runs.
    begin(again) {
      if (!jk.dir) {
        junkStatus('请先选择目录');
        return null;
      }
      if (!again) junkAction('');
      const age = parseFloat($('jk-age').value);
      return {
        dir: jk.dir,
        groups: JUNK_GROUPS.filter((id) => $('jk-' + id).checked),
        minAgeDays: Number.isNaN(age) ? 0 : age,
        skipHidden: false,
      };
    },
    progress: progressBlock({
      text: $('jk-summary'),
      line: progressLine('扫描中 {} 项 · {}', 'done', 'current'),
    }),
    onDone: (p) => renderJunkReport(p.report),
  });

  folderPicker({ button: $('jk-pick-dir'), label: $('jk-dir'), state: jk });

  trashFlow({
    button: $('jk-trash'),
    paths: junkTickedPaths,
    none: () => junkAction('请先勾选'),
    question: (n) => '将 ' + n + ' 个垃圾文件移入废纸篓？（可恢复）',
    job: junkJob,
    report: reportJunkTrash,
    fail: junkAction,
  });
}

defineView('junk', bindJunk);
