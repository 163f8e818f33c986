// The organize view: plans one folder's loose files into sub-folders by kind
// or by month, moves the movable ones after a confirmation, and can move the
// last application's files back once.

const cl = { dir: '', plan: null, lastApplied: null };

// The mapping box as the command's `maps`: one entry per line, each trimmed
// of white space at both ends, empty lines dropped, in order.
function clMaps() {
  return $('cl-maps').value.split('\n')
    .map((line) => line.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, ''))
    .filter((line) => line !== '');
}

// The result line lives in the plan panel, so the panel shows whenever there
// is a message, a plan or something to undo; the plan part only with a plan.
function showClPanel() {
  $('cl-plan-panel').classList.remove('hidden');
  $('cl-plan').classList.toggle('hidden', !cl.plan);
  $('cl-apply').classList.toggle('hidden', !cl.plan);
  $('cl-undo').classList.toggle('hidden', !cl.lastApplied);
}

function setClResult(text) {
  $('cl-result').textContent = text;
  showClPanel();
}

function clRow(i) {
  const item = cl.plan[i];
  const status = item.ok ? html`<td class="ok">✓</td>` : html`<td class="bad">–</td>`;
  const target = item.ok ? '📁 ' + item.folder : html`<span class="dim">原位不动</span>`;
  const name = html`<td class="path-cell" title="${item.from}">${baseName(item.from)}</td>`;
  return html`<tr>${status}${name}<td>${target}</td><td class="dim">${item.reason || ''}</td></tr>`;
}

let clList = null;

// The rows in the order received: the native side sorts them by path.
function renderClPlan() {
  const plan = cl.plan;
  const ok = plan.filter((i) => i.ok).length;
  $('cl-plan-ok').textContent = ok + ' / ' + plan.length + ' 项可移动';
  clList.show(plan.length);
  const apply = $('cl-apply');
  apply.disabled = ok === 0;
  apply.textContent = '执行归类（' + ok + ' 项）';
  showClPanel();
}

function previewCl() {
  if (!cl.dir) {
    setClResult('请先选择目录');
    return;
  }
  invoke('classify_preview', {
    dir: cl.dir,
    mode: $('cl-mode').value,
    maps: clMaps(),
    other: $('cl-other').checked,
    skipHidden: !$('cl-hidden').checked,
  }).then((plan) => {
    cl.plan = Array.isArray(plan) ? plan : [];
    $('cl-result').textContent = '';
    renderClPlan();
  }, (e) => setClResult(errText(e)));
}

// Each moved file's way back: the result turned round.
function clUndoRecord(results) {
  return results.filter((r) => r.ok).map((r) => ({ from: r.to, to: r.from, folder: '', ok: true, reason: '' }));
}

// Applying and undoing move files: one at a time, the two buttons disabled
// until the answer.
let clStep = null;

function applyCl() {
  const items = cl.plan ? cl.plan.filter((i) => i.ok) : [];
  if (!items.length) return;
  clStep.run(() => {
    if (!confirm('将 ' + items.length + ' 个文件移入分类子目录？（可撤销）')) return null;
    return invoke('classify_apply', { items }).then((r) => {
      const s = r.summary;
      if (s.done > 0) cl.lastApplied = clUndoRecord(r.results || []);
      cl.plan = null;
      setClResult('完成 ' + s.done + '/' + s.total);
    }, (e) => setClResult(errText(e)));
  });
}

function undoCl() {
  const items = cl.lastApplied;
  if (!items) return;
  clStep.run(() => {
    if (!confirm('撤销上次归类（' + items.length + ' 个文件移回原位）？')) return null;
    return invoke('classify_apply', { items }).then((r) => {
      // One level only, whatever came of it.
      if (cl.lastApplied === items) cl.lastApplied = null;
      setClResult('已撤销 ' + r.summary.done + '/' + r.summary.total);
    }, (e) => setClResult(errText(e)));
  });
}

function bindClassify() {
  clList = windowList({ body: $('cl-plan-table').tBodies[0], row: clRow });
  clStep = actionStep([$('cl-apply'), $('cl-undo')]);
  folderPicker({ button: $('cl-pick-dir'), label: $('cl-dir'), state: cl });
  $('cl-preview').addEventListener('click', previewCl);
  $('cl-apply').addEventListener('click', applyCl);
  $('cl-undo').addEventListener('click', undoCl);
}

defineView('classify', bindClassify);
