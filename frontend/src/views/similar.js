// The similar-image finder: scans one folder for pictures that look alike,
// shows each group as a card with its first picture kept and the others
// ticked, and moves the ticked ones to the trash.

const sm = { dir: '', job: null, groups: [], ticked: [] };

function smSetBusy(on) {
  busyToggle($('sm-start'), $('sm-cancel'), $('sm-progress'))(on);
  if (!on) $('sm-status').textContent = '';
}

// Each image's tick, by group and image: the first of a group starts clear
// (kept), the others ticked. Rows come and go as the list scrolls; the
// ticks stay here.
function smTickedImages() {
  const out = [];
  sm.ticked.forEach((images, gi) => images.forEach((on, i) => {
    if (on) out.push(sm.groups[gi].images[i]);
  }));
  return out;
}

function updateSimilarAction() {
  const n = smTickedImages().length;
  $('sm-action-hint').textContent = n ? '已选 ' + n + ' 张冗余图片' : '勾选要清理的相似图（每组默认保留第一张）';
}

const SM_KEEP = html`<span class="keep">保留</span>`;

function similarRow(i, gi) {
  const img = sm.groups[gi].images[i];
  const ticked = sm.ticked[gi][i];
  const box = html`<input type="checkbox" data-g="${gi}" data-i="${i}" aria-label="${img.path}"${ticked ? raw(' checked') : ''}>`;
  const name = html`<span class="p" title="${img.path}">${img.name}</span>`;
  const meta = html`<span class="meta">${fmtBytes(img.size)} · d${img.distance}</span>`;
  return html`<div class="dup-file" data-path="${img.path}">${box}${name}${meta}${ticked ? '' : SM_KEEP}</div>`;
}

function similarCard(gi, rows) {
  const images = sm.groups[gi].images || [];
  const head = html`<div class="dup-head"><span>相似组 · ${images.length} 张</span><span class="dim">默认保留第一张</span></div>`;
  return html`<div class="dup-group">${head}${rows}</div>`;
}

let smList = null;

// The cards in the order received; the page sorts nothing.
function renderSimilarGroups() {
  sm.ticked = sm.groups.map((g) => (g.images || []).map((img, i) => i > 0));
  $('sm-action').classList.toggle('hidden', sm.groups.length === 0);
  smList.show(sm.groups.map((g) => (g.images || []).length));
  updateSimilarAction();
}

// The field's number, 0 included; 10 only when it is empty or no number.
// Anything else goes as typed, for the native side to judge.
function similarThreshold() {
  const n = parseFloat($('sm-threshold').value);
  return Number.isNaN(n) ? 10 : n;
}

function bindSimilar() {
  smList = windowList({ body: $('sm-groups'), row: similarRow, group: similarCard });
  const job = jobFeature({
    prefix: 'similar',
    state: sm,
    startBtn: $('sm-start'),
    cancelBtn: $('sm-cancel'),
    setBusy: smSetBusy,
    status: (t) => { $('sm-status').textContent = t; },
    failWord: '查找失败：',
    begin() {
      if (!sm.dir) {
        $('sm-status').textContent = '请先选择目录';
        return null;
      }
      sm.groups = [];
      renderSimilarGroups();
      $('sm-status').textContent = '';
      return { dir: sm.dir, threshold: similarThreshold(), skipHidden: !$('sm-hidden').checked };
    },
    progress: progressBlock({
      text: $('sm-status'),
      line: progressLine('[{}] {}/{} {}', 'phase', 'done', 'total', 'current'),
    }),
    onDone(p) {
      const r = p.report || { groups: [], scanned: 0, failed: 0 };
      sm.groups = Array.isArray(r.groups) ? r.groups : [];
      renderSimilarGroups();
      $('sm-status').textContent =
        '扫描 ' + (r.scanned || 0) + ' 张图（解析失败 ' + (r.failed || 0) + '），相似组 ' + sm.groups.length + ' 个';
    },
  });

  folderPicker({ button: $('sm-pick-dir'), label: $('sm-dir'), state: sm });

  keepMarks({
    container: $('sm-groups'),
    row: '.dup-file',
    mark: SM_KEEP,
    onChange(box) {
      sm.ticked[Number(box.dataset.g)][Number(box.dataset.i)] = box.checked;
      updateSimilarAction();
    },
  });

  trashFlow({
    button: $('sm-trash'),
    paths: () => smTickedImages().map((img) => img.path),
    question: (n) => '将 ' + n + ' 张图片移入废纸篓？（可恢复）',
    job,
    // Only the number moved; the rescan shows what stayed.
    report: (r) => alert('已移入废纸篓 ' + r.ok + ' 个'),
  });
}

defineView('similar', bindSimilar);
