// The filename check: scans one folder for names and paths that trouble
// Windows, lists each finding with its suggestion, and has the fixable ones
// renamed in one go, followed by a rescan.

const hy = { dir: '', job: null, issues: [] };

function hygieneStatus(text) {
  $('hy-summary').textContent = text;
}

function hygieneFixable() {
  return hy.issues.filter((i) => i.fixable === true);
}

const HYGIENE_HINT_ONLY = html`<td class="dim">仅提示</td>`;

function hygieneRow(k) {
  const i = hy.issues[k];
  const file = html`<td class="path-cell" title="${i.path}">${i.name}</td>`;
  const problems = html`<td class="bad">${(Array.isArray(i.issues) ? i.issues : []).join('；')}</td>`;
  const suggestion = i.fixable === true ? html`<td class="ok">→ ${i.suggested}</td>` : HYGIENE_HINT_ONLY;
  return html`<tr>${file}${problems}${suggestion}</tr>`;
}

let hyList = null;

// The findings in the order received: fixable ones first, then by path.
function renderHygiene() {
  const issues = hy.issues;
  const fixable = hygieneFixable().length;
  $('hy-panel').classList.remove('hidden');
  $('hy-fixable').textContent = '发现 ' + issues.length + ' 处隐患（可自动修复 ' + fixable + ' 处）';
  hyList.show(issues.length);
  $('hy-fix').disabled = fixable === 0;
}

function bindHygiene() {
  hyList = windowList({ body: $('hy-table').tBodies[0], row: hygieneRow });
  const hySetBusy = busyToggle($('hy-start'), $('hy-cancel'), $('hy-progress'));
  const hygieneJob = jobFeature({
    prefix: 'hygiene',
    state: hy,
    startBtn: $('hy-start'),
    cancelBtn: $('hy-cancel'),
    setBusy: hySetBusy,
    status: hygieneStatus,
    failWord: '体检失败：',
    // The status line and the last findings stay until the scan says more.
    begin(again) {
      if (!again) fixLine = null;
      if (!hy.dir) {
        hygieneStatus('请先选择目录');
        return null;
      }
      return { dir: hy.dir, skipHidden: !$('hy-hidden').checked };
    },
    progress: progressBlock({
      text: $('hy-summary'),
      line: progressLine('检查中 {} 项 · {}', 'done', 'current'),
    }),
    // The scan's progress goes when it ends; the scan after a fix then
    // shows what the fix did again.
    onDone(p) {
      hy.issues = Array.isArray(p.issues) ? p.issues : [];
      renderHygiene();
      if (fixLine) hygieneStatus(fixLine);
    },
  });
  let fixLine = null;

  folderPicker({ button: $('hy-pick-dir'), label: $('hy-dir'), state: hy });

  // The fixable records go back exactly as they came; the button is
  // disabled until the answer.
  const step = actionStep([$('hy-fix')]);
  $('hy-fix').addEventListener('click', () => {
    const issues = hygieneFixable();
    if (!issues.length) return;
    step.run(() => {
      if (!confirm('自动修复 ' + issues.length + ' 处文件名？（重命名操作，可用原规则撤销思路检查）')) return null;
      return invoke('hygiene_fix', { issues }).then((r) => {
        const s = (r && r.summary) || {};
        fixLine = '已修复 ' + s.done + '/' + s.total;
        hygieneStatus(fixLine);
        hygieneJob.again();
      }, (e) => hygieneStatus(errText(e)));
    });
  });
}

defineView('hygiene', bindHygiene);
