// The duplicate finder: scans one folder, shows each set of identical files
// as a card with its first file kept, and moves the ticked copies to the trash.

const dp = { dir: '', job: null, groups: [], ticked: [] };

const DUP_PHASES = new Map([['collect', '遍历文件'], ['partial', '头部比对'], ['full', '全量哈希']]);

function dupProgressLine(p) {
  const label = DUP_PHASES.has(p.phase) ? DUP_PHASES.get(p.phase) : p.phase;
  const total = Number(p.total) || 0;
  return total ? fillText('{} {} / {} · {}', label, p.done, p.total, p.current)
    : fillText('{} {} · {}', label, p.done, p.current);
}


function setDupBusy(on) {
  busyToggle($('dp-start'), $('dp-cancel'), $('dp-progress'))(on);
}

// Each file's tick, by group and file: the first of a group starts clear
// (kept), the others ticked. Rows come and go as the list scrolls; the
// ticks stay here.
function dupTicks(groups) {
  return groups.map((g) => (g.files || []).map((f, fi) => fi > 0));
}

// Walks the ticked files in page order (cards in order, rows in order).
function eachDupTicked(visit) {
  dp.ticked.forEach((files, gi) => files.forEach((on, fi) => {
    if (on) visit(dp.groups[gi], dp.groups[gi].files[fi]);
  }));
}

function updateDupAction() {
  let n = 0;
  let bytes = 0;
  eachDupTicked((g) => {
    n++;
    bytes += Number(g.size) || 0;
  });
  $('dp-action-hint').textContent = n
    ? '已选 ' + n + ' 个，将释放约 ' + fmtBytes(bytes) + '（移入废纸篓可恢复）'
    : '勾选要清理的冗余副本（每组默认保留第一份）';
}

const DUP_KEEP = html`<span class="keep">保留</span>`;

function dupFileRow(fi, gi) {
  const f = dp.groups[gi].files[fi];
  const ticked = dp.ticked[gi][fi];
  const box = html`<input type="checkbox" data-g="${gi}" data-f="${fi}" aria-label="${f.path}"${ticked ? raw(' checked') : ''}>`;
  const path = html`<span class="p" title="${f.path}">${f.path}</span>`;
  const meta = html`<span class="meta">${fmtBytes(f.size)} · ${fmtTime(f.modified)}</span>`;
  return html`<div class="dup-file">${box}${path}${meta}${ticked ? '' : DUP_KEEP}</div>`;
}

function dupCard(gi, rows) {
  const g = dp.groups[gi];
  const size = html`<span class="size">${fmtBytes(g.size)}</span>`;
  const hash = html`<span class="hash">${String(g.hash || '').slice(0, 16)}…</span>`;
  const head = html`<div class="dup-head">${size}<span>× ${(g.files || []).length} 份相同内容</span>${hash}</div>`;
  return html`<div class="dup-group">${head}${rows}</div>`;
}

let dupList = null;

// The cards in the order received; the page sorts nothing.
function renderDupGroups() {
  const groups = dp.groups;
  dp.ticked = dupTicks(groups);
  $('dp-action').classList.toggle('hidden', groups.length === 0);
  dupList.show(groups.map((g) => (g.files || []).length));
  updateDupAction();
}

// "保留" follows the box: every file left clear is kept, wherever it stands.
function bindDup() {
  dupList = windowList({ body: $('dp-groups'), row: dupFileRow, group: dupCard });
  const dupJob = jobFeature({
    prefix: 'dup',
    state: dp,
    startBtn: $('dp-start'),
    cancelBtn: $('dp-cancel'),
    setBusy: setDupBusy,
    status: (t) => { $('dp-summary').textContent = t; },
    failWord: '扫描失败：',
    begin() {
      if (!dp.dir) {
        $('dp-summary').textContent = '请先选择扫描目录';
        return null;
      }
      dp.groups = [];
      renderDupGroups();
      $('dp-summary').textContent = '';
      const min = parseFloat($('dp-min').value);
      return { dir: dp.dir, minSizeMb: Number.isNaN(min) ? 0 : min, skipHidden: !$('dp-hidden').checked };
    },
    progress: progressBlock({ text: $('dp-progress-text'), line: dupProgressLine, bar: $('dp-bar') }),
    onDone(p) {
      dp.groups = Array.isArray(p.groups) ? p.groups : [];
      renderDupGroups();
      let reclaim = 0;
      dp.groups.forEach((g) => {
        reclaim += (Number(g.size) || 0) * Math.max((g.files || []).length - 1, 0);
      });
      $('dp-summary').textContent = '发现 ' + dp.groups.length + ' 组重复，可释放约 ' + fmtBytes(reclaim);
    },
  });

  folderPicker({ button: $('dp-pick-dir'), label: $('dp-dir'), state: dp });

  keepMarks({
    container: $('dp-groups'),
    row: '.dup-file',
    mark: DUP_KEEP,
    onChange(box) {
      dp.ticked[Number(box.dataset.g)][Number(box.dataset.f)] = box.checked;
      updateDupAction();
    },
  });

  trashFlow({
    button: $('dp-trash'),
    paths() {
      const paths = [];
      eachDupTicked((g, f) => paths.push(f.path));
      return paths;
    },
    question: (n) => '将 ' + n + ' 个文件移入废纸篓？（可在废纸篓恢复）',
    job: dupJob,
  });
}

defineView('dup', bindDup);
