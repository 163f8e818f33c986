// The duplicate finder: scans one folder, shows each set of identical files
// as a card with its first file kept, and moves the ticked copies to the trash.

state.dp = { dir: '', job: null, groups: [] };

const DUP_PHASES = new Map([['collect', '遍历文件'], ['partial', '头部比对'], ['full', '全量哈希']]);

function dupProgressLine(p) {
  const label = DUP_PHASES.has(p.phase) ? DUP_PHASES.get(p.phase) : p.phase;
  const total = Number(p.total) || 0;
  return label + ' ' + p.done + (total ? ' / ' + p.total : '') +
    ' · ' + (p.current === undefined || p.current === null ? '' : p.current);
}

const dupProgress = progressBlock({
  bar: $('dp-bar'),
  text: $('dp-progress-text'),
  line: dupProgressLine,
  percent: true,
});

function setDupBusy(on) {
  busyToggle($('dp-start'), $('dp-cancel'), $('dp-progress'))(on);
  if (!on) dupProgress.reset();
}

function dupTicked() {
  return Array.from($('dp-groups').querySelectorAll('input[type="checkbox"]:checked'));
}

function updateDupAction() {
  const ticked = dupTicked();
  let bytes = 0;
  ticked.forEach((box) => {
    const g = state.dp.groups[Number(box.dataset.g)];
    bytes += Number(g.size) || 0;
  });
  $('dp-action-hint').textContent = ticked.length
    ? '已选 ' + ticked.length + ' 个，将释放约 ' + fmtBytes(bytes) + '（移入废纸篓可恢复）'
    : '勾选要清理的冗余副本（每组默认保留第一份）';
}

const DUP_KEEP = html`<span class="keep">保留</span>`;

function dupFileRow(f, gi, fi) {
  const box = html`<input type="checkbox" data-g="${gi}" data-f="${fi}"${fi ? raw(' checked') : ''}>`;
  const path = html`<span class="p" title="${f.path}">${f.path}</span>`;
  const meta = html`<span class="meta">${fmtBytes(f.size)} · ${fmtTime(f.modified)}</span>`;
  return html`<div class="dup-file">${box}${path}${meta}${fi ? '' : DUP_KEEP}</div>`;
}

function dupCard(g, gi) {
  const files = g.files || [];
  const size = html`<span class="size">${fmtBytes(g.size)}</span>`;
  const hash = html`<span class="hash">${String(g.hash || '').slice(0, 16)}…</span>`;
  const head = html`<div class="dup-head">${size}<span>× ${files.length} 份相同内容</span>${hash}</div>`;
  return html`<div class="dup-group">${head}${files.map((f, fi) => dupFileRow(f, gi, fi))}</div>`;
}

// The cards in the order received; the page sorts nothing.
function renderDupGroups() {
  const groups = state.dp.groups;
  $('dp-action').classList.toggle('hidden', groups.length === 0);
  setHtml($('dp-groups'), html`${groups.map(dupCard)}`);
  updateDupAction();
}

// "保留" follows the box: every file left clear is kept, wherever it stands.
function bindDup() {
  const st = state.dp;
  const dupJob = jobFeature({
    prefix: 'dup',
    startCmd: 'dup_start',
    cancelCmd: 'dup_cancel',
    state: st,
    startBtn: $('dp-start'),
    cancelBtn: $('dp-cancel'),
    setBusy: setDupBusy,
    status: (t) => { $('dp-summary').textContent = t; },
    failWord: '扫描失败：',
    begin() {
      if (!st.dir) {
        $('dp-summary').textContent = '请先选择扫描目录';
        return null;
      }
      st.groups = [];
      renderDupGroups();
      $('dp-summary').textContent = '';
      const min = parseFloat($('dp-min').value);
      return { dir: st.dir, minSizeMb: Number.isNaN(min) ? 0 : min, skipHidden: !$('dp-hidden').checked };
    },
    onProgress: dupProgress.update,
    onDone(p) {
      st.groups = Array.isArray(p.groups) ? p.groups : [];
      renderDupGroups();
      let reclaim = 0;
      st.groups.forEach((g) => {
        reclaim += (Number(g.size) || 0) * Math.max((g.files || []).length - 1, 0);
      });
      $('dp-summary').textContent = '发现 ' + st.groups.length + ' 组重复，可释放约 ' + fmtBytes(reclaim);
    },
  });

  folderPicker({ button: $('dp-pick-dir'), label: $('dp-dir'), state: st });

  keepMarks({ container: $('dp-groups'), row: '.dup-file', mark: DUP_KEEP, onChange: updateDupAction });

  trashFlow({
    button: $('dp-trash'),
    paths: () => dupTicked().map((box) => st.groups[Number(box.dataset.g)].files[Number(box.dataset.f)].path),
    question: (n) => '将 ' + n + ' 个文件移入废纸篓？（可在废纸篓恢复）',
    job: dupJob,
  });
}

defineView('dup', bindDup);
