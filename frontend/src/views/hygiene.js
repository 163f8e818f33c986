// The filename check: scans one folder for names and paths that trouble
// Windows, lists each finding with its suggestion, and has the fixable ones
// renamed in one go, followed by a rescan.

state.hy = { dir: '', job: null, issues: [] };

function hygieneStatus(text) {
  $('hy-summary').textContent = text;
}

function hygieneFixable() {
  return state.hy.issues.filter((i) => i.fixable === true);
}

const HYGIENE_HINT_ONLY = html`<td class="dim">仅提示</td>`;

function hygieneRow(i) {
  const file = html`<td class="path-cell" title="${i.path}">${i.name}</td>`;
  const problems = html`<td class="bad">${(Array.isArray(i.issues) ? i.issues : []).join('；')}</td>`;
  const suggestion = i.fixable === true ? html`<td class="ok">→ ${i.suggested}</td>` : HYGIENE_HINT_ONLY;
  return html`<tr>${file}${problems}${suggestion}</tr>`;
}

// The findings in the order received: fixable ones first, then by path.
function renderHygiene() {
  const issues = state.hy.issues;
  const fixable = hygieneFixable().length;
  $('hy-panel').classList.remove('hidden');
  $('hy-fixable').textContent = '发现 ' + issues.length + ' 处隐患（可自动修复 ' + fixable + ' 处）';
  setHtml($('hy-table').querySelector('tbody'), html`${issues.map(hygieneRow)}`);
  $('hy-fix').disabled = fixable === 0;
}

function bindHygiene() {
  const st = state.hy;
  const hySetBusy = busyToggle($('hy-start'), $('hy-cancel'), $('hy-progress'));
  const hygieneJob = jobFeature({
    prefix: 'hygiene',
    startCmd: 'hygiene_start',
    cancelCmd: 'hygiene_cancel',
    state: st,
    startBtn: $('hy-start'),
    cancelBtn: $('hy-cancel'),
    setBusy: hySetBusy,
    status: hygieneStatus,
    failWord: '体检失败：',
    // The status line and the last findings stay until the scan says more.
    begin() {
      if (!st.dir) {
        hygieneStatus('请先选择目录');
        return null;
      }
      return { dir: st.dir, skipHidden: !$('hy-hidden').checked };
    },
    onProgress: (p) => hygieneStatus('检查中 ' + p.done + ' 项 · ' + (p.current === undefined ? '' : p.current)),
    // The status line keeps its text: after a fix it still reports the fix.
    onDone(p) {
      st.issues = Array.isArray(p.issues) ? p.issues : [];
      renderHygiene();
    },
  });

  folderPicker({ button: $('hy-pick-dir'), label: $('hy-dir'), state: st });

  // The fixable records go back exactly as they came.
  $('hy-fix').addEventListener('click', () => {
    const issues = hygieneFixable();
    if (!issues.length) return;
    if (!confirm('自动修复 ' + issues.length + ' 处文件名？（重命名操作，可用原规则撤销思路检查）')) return;
    invoke('hygiene_fix', { issues }).then((r) => {
      const s = (r && r.summary) || {};
      hygieneStatus('已修复 ' + s.done + '/' + s.total);
      hygieneJob.run();
    }, (e) => hygieneStatus(errText(e)));
  });
}

defineView('hygiene', bindHygiene);
