// Batch rename: files picked one by one or listed from a folder, a rule set
// that the native side turns into a plan, the plan's executable items
// applied after a confirmation, and the last application undone once.

const rn = { paths: [], plan: null, lastApplied: null };

// Chips drawn for the chosen files; the rest is counted in one more chip.
const RN_CHIPS = 40;

function renderRnFiles() {
  const paths = rn.paths;
  $('rn-count').textContent = paths.length ? '已选 ' + paths.length + ' 个文件' : '';
  $('rn-clear').classList.toggle('hidden', paths.length === 0);
  const chips = paths.slice(0, RN_CHIPS).map((p) => html`<span class="chip" title="${p}">${baseName(p)}</span>`);
  if (paths.length > RN_CHIPS) chips.push(html`<span class="chip">… 共 ${paths.length} 个</span>`);
  setHtml($('rn-list'), html`${chips}`);
}

// The rule object as the form reads at this moment. Texts go as typed; an
// empty or unreadable start means no number; an empty, zero or unreadable
// width means 3. Values outside the fields' bounds go as typed, for the
// native side to judge.
function rnRules() {
  const seqText = $('rn-seq').value;
  const seq = seqText === '' ? NaN : Number(seqText);
  const pad = Number($('rn-pad').value);
  return {
    find: $('rn-find').value,
    replace: $('rn-replace').value,
    regex: $('rn-regex').value,
    regexReplace: $('rn-regex-replace').value,
    prefix: $('rn-prefix').value,
    suffix: $('rn-suffix').value,
    seqStart: Number.isNaN(seq) ? null : seq,
    seqStep: 1,
    seqPad: Number.isNaN(pad) || pad === 0 ? 3 : pad,
    seqSuffix: $('rn-seq-pos').value === 'back',
    case: $('rn-case').value,
    extFind: $('rn-ext-find').value,
    extTo: $('rn-ext-to').value,
  };
}

// The preview's heading, table and apply button; the result line and the
// undo button stay in view without them once a plan has been applied.
function showRnPreview(on) {
  ['rn-plan-head', 'rn-plan-wrap', 'rn-apply'].forEach((id) => $(id).classList.toggle('hidden', !on));
}

function rnPlanRow(i) {
  const item = rn.plan[i];
  const old = baseName(item.from);
  const mark = item.ok ? html`<td class="ok">✓</td>` : html`<td class="bad">✗</td>`;
  const next = item.ok ? html`<td>${item.newName}</td>` : html`<td class="bad">${old}</td>`;
  return html`<tr>${mark}<td class="from">${old}</td>${next}<td class="dim">${item.reason || ''}</td></tr>`;
}

let rnList = null;

// The plan in the order received.
function renderRnPlan() {
  const plan = rn.plan;
  const ok = plan.filter((item) => item.ok).length;
  $('rn-plan-panel').classList.remove('hidden');
  showRnPreview(true);
  $('rn-plan-ok').textContent = ok + ' / ' + plan.length + ' 项可执行';
  rnList.show(plan.length);
  $('rn-apply').disabled = ok === 0;
  $('rn-apply').textContent = '执行重命名（' + ok + ' 项）';
}

// The chosen paths follow what was renamed: a path that a successful result
// moved (the first one naming it) becomes that result's target.
function followRnRenames(results) {
  const moved = new Map();
  results.forEach((r) => {
    if (r.ok && !moved.has(r.from)) moved.set(r.from, r.to);
  });
  rn.paths = rn.paths.map((p) => (moved.has(p) ? moved.get(p) : p));
  renderRnFiles();
}

function rnApplied(r) {
  const results = r.results || [];
  const failed = results.filter((x) => !x.ok);
  let line = '完成 ' + r.summary.done + '/' + r.summary.total;
  if (failed.length) line += '，失败 ' + failed.length + '：' + failed[0].reason;
  $('rn-result').textContent = line;
  // An application where nothing succeeded leaves the earlier one undoable.
  if (r.summary.done > 0) {
    rn.lastApplied = results.filter((x) => x.ok)
      .map((x) => ({ from: x.from, to: x.to, newName: baseName(x.from), ok: true, reason: '' }));
    $('rn-undo').classList.remove('hidden');
  }
  followRnRenames(results);
  rn.plan = null;
  showRnPreview(false);
}

function rnUndone(r) {
  $('rn-result').textContent = '已撤销 ' + r.summary.done + '/' + r.summary.total;
  followRnRenames(r.results || []);
  // One level only, whatever came back.
  rn.lastApplied = null;
  $('rn-undo').classList.add('hidden');
}

function bindRename() {
  rnList = windowList({ body: $('rn-plan-table').tBodies[0], row: rnPlanRow });
  // Applying and undoing change names: one at a time, the two buttons
  // disabled until the answer.
  const step = actionStep([$('rn-apply'), $('rn-undo')]);
  const hint = (t) => { $('rn-hint').textContent = t; };

  $('rn-pick-files').addEventListener('click', () => withPick(pickFiles(), (r) => {
    if (!r.paths || !r.paths.length) return;
    rn.paths = r.paths.slice();
    renderRnFiles();
  }));

  $('rn-pick-dir').addEventListener('click', () => withPick(pickFolder(), (r) => {
    if (!r.path) return undefined;
    const listing = $('rn-recursive').checked
      ? invoke('list_files_recursive', { dir: r.path, skipHidden: true })
      : invoke('list_dir', { dir: r.path });
    return listing.then((answer) => {
      rn.paths = (answer.files || []).map((f) => f.path);
      renderRnFiles();
      if (!rn.paths.length) hint('该目录下没有文件');
    });
  }));

  $('rn-clear').addEventListener('click', () => {
    rn.paths = [];
    rn.plan = null;
    $('rn-plan-panel').classList.add('hidden');
    renderRnFiles();
  });

  // No button waits for an answer: each answer is drawn when it comes, and
  // the last one decides what is shown.
  $('rn-preview').addEventListener('click', () => {
    if (!rn.paths.length) {
      hint('请先选择文件或目录');
      return;
    }
    invoke('rename_preview', { paths: rn.paths, rules: rnRules() }).then((plan) => {
      rn.plan = plan;
      // What an earlier application did is no news beside a new plan.
      $('rn-result').textContent = '';
      renderRnPlan();
    }, (e) => hint(errText(e)));
  });

  $('rn-apply').addEventListener('click', () => {
    const items = (rn.plan || []).filter((item) => item.ok);
    if (!items.length) return;
    step.run(() => {
      if (!confirm('确定重命名 ' + items.length + ' 个文件？（可通过「撤销上次执行」恢复）')) return null;
      return invoke('rename_apply', { items }).then(rnApplied, (e) => {
        $('rn-result').textContent = errText(e);
      });
    });
  });

  $('rn-undo').addEventListener('click', () => {
    const record = rn.lastApplied;
    if (!record) return;
    step.run(() => {
      if (!confirm('撤销上次执行（' + record.length + ' 个文件，恢复原名）？')) return null;
      const items = record.map((x) => ({ from: x.to, to: x.from, newName: baseName(x.from), ok: true, reason: '' }));
      return invoke('rename_apply', { items }).then(rnUndone, (e) => {
        $('rn-result').textContent = errText(e);
      });
    });
  });
}

defineView('rename', bindRename);
