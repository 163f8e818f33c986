// The checksums view: digests of chosen files under one algorithm, compared
// with a pasted digest, copied or saved as a checksum list, and the
// verification of a list file. Both jobs are followed by ids of their own;
// whichever ends last fills the table.

// `shown` is what the table draws (the digests, or a verification's rows)
// and `drawRow` the row function of what it shows.
const hs = { files: [], job: null, rows: [], verifyJob: null, shown: [], drawRow: null };

function hashStatus(text) {
  $('hs-count').textContent = text;
}

function hashHint(text) {
  $('hs-hint').textContent = text;
}

// What the hint line says before anything has been copied or saved.
const HASH_FORMAT = '格式：哈希 + 两个空格 + 文件名';

function hashFileCell(r) {
  return html`<td class="path-cell" title="${r.path}">${r.name}</td>`;
}

function hashDigestCell(digest, err) {
  return html`<td class="mono path-cell">${digest || err}</td>`;
}

const HASH_MATCH = html`<td class="ok">✓ 匹配</td>`;
const HASH_MISMATCH = html`<td class="bad">✗ 不匹配</td>`;
const HASH_ERROR = html`<td class="bad">错误</td>`;

// The table draws the rows in sight with the row function of what it
// shows: the digests compared with the expected field, or a verification.
let hashList = null;

function drawHashTable(rows, row) {
  hs.shown = rows;
  hs.drawRow = row;
  hashList.show(rows.length);
}

// The rows on display, each compared with the expected field as the user
// types: lower-cased on both sides, blank around it ignored.
function renderHashRows() {
  const expected = $('hs-expected').value.trim().toLowerCase();
  drawHashTable(hs.rows, (r) => {
    let status = html`<td class="dim">—</td>`;
    if (r.err) status = HASH_ERROR;
    else if (expected) status = String(r.hash).toLowerCase() === expected ? HASH_MATCH : HASH_MISMATCH;
    return html`<tr>${status}${hashFileCell(r)}${hashDigestCell(r.hash, r.err)}</tr>`;
  });
}

function renderHashRowsFromVerify(rows) {
  drawHashTable(rows, (r) => {
    const status = r.err ? HASH_ERROR : r.ok ? HASH_MATCH : HASH_MISMATCH;
    return html`<tr>${status}${hashFileCell(r)}${hashDigestCell(r.actual, r.err)}</tr>`;
  });
}

// A name holding "\" or a line break is written as sha256sum and b3sum
// write it, so that the list reads back: the line starts with "\", and
// the name's "\", LF and CR are spelt "\\", "\n" and "\r".
const HASH_ESCAPES = { '\\': '\\\\', '\n': '\\n', '\r': '\\r' };

function hashListLine(r) {
  if (!/[\\\n\r]/.test(r.name)) return r.hash + '  ' + r.name;
  return '\\' + r.hash + '  ' + r.name.replace(/[\\\n\r]/g, (c) => HASH_ESCAPES[c]);
}

// Digest, two blanks and the file's name for each row that has a digest.
function hashListText() {
  return hs.rows.filter((r) => !r.err).map(hashListLine).join('\n');
}

function hashCopy() {
  copyText(hashListText()).then(() => hashHint('已复制到剪贴板'), () => hashHint('复制失败'));
}

function hashSave() {
  if (!hs.rows.length) {
    hashHint('请先计算哈希');
    return;
  }
  // The same name whatever the algorithm.
  withPick(pickSave('SHA256SUMS.txt'), (r) => {
    if (!r.path) return;
    invoke('write_text_file', { path: r.path, content: hashListText() + '\n' }).then(
      () => hashHint('已保存：' + r.path), (e) => hashHint(errText(e)));
  });
}

function hashDone(p) {
  hs.rows = Array.isArray(p.rows) ? p.rows : [];
  hashStatus(hs.rows.length + ' 个文件 · ' + p.algo);
  $('hs-panel').classList.remove('hidden');
  renderHashRows();
}

function verifyDone(p) {
  const rows = Array.isArray(p.rows) ? p.rows : [];
  hs.rows = rows.map((r) => ({ path: r.path, name: r.name, hash: r.actual, err: r.err }));
  $('hs-panel').classList.remove('hidden');
  hashStatus('清单校验：' + p.ok + '/' + rows.length + ' 通过');
  renderHashRowsFromVerify(rows);
  hashHint(p.cancelled ? '已取消' : '');
}

// The checksum job, on the start button: no cancel.
function bindHashJob() {
  jobFeature({
    prefix: 'hash',
    state: hs,
    startBtn: $('hs-start'),
    cancelBtn: null,
    setBusy: busyToggle($('hs-start'), null, $('hs-progress')),
    status: hashStatus,
    failWord: null,
    begin() {
      if (!hs.files.length) {
        hashStatus('请先选择文件');
        return null;
      }
      // A copy or save of the earlier digests is no news about the new ones;
      // a verification in progress keeps its line.
      if (hs.verifyJob === null) hashHint(HASH_FORMAT);
      return { paths: hs.files, algo: $('hs-algo').value };
    },
    progress: progressBlock({
      text: $('hs-count'),
      line: progressLine('计算中 {}/{} · {}', 'done', 'total', 'current'),
    }),
    onDone: hashDone,
    // The rows made before a stop are drawn all the same.
    onCancelled: hashDone,
  });
}

// The verification of a list file: no busy state and no cancel; its own
// id, its own lines in the hint. Started with the list the user picked last.
function bindVerifyJob() {
  let verifyArgs = null;
  const verifyJob = jobFeature({
    prefix: 'verify',
    startCmd: 'verify_checksums_start',
    state: {
      get job() { return hs.verifyJob; },
      set job(id) { hs.verifyJob = id; },
    },
    startBtn: null,
    cancelBtn: null,
    setBusy: null,
    status: hashHint,
    failWord: '校验失败：',
    begin: () => verifyArgs,
    progress: progressBlock({
      text: $('hs-hint'),
      line: progressLine('校验中 {}/{} · {}', 'done', 'total', 'current'),
    }),
    onDone: verifyDone,
    onCancelled: verifyDone,
  });

  $('hs-verify-list').addEventListener('click', () => withPick(pickFiles(), (r) => {
    if (!r.paths || !r.paths.length) return;
    hs.verifyJob = null;
    hashHint('校验中…');
    verifyArgs = { checksumsPath: r.paths[0] };
    verifyJob.run();
  }));
}

function bindHash() {
  hashList = windowList({ body: $('hs-table').tBodies[0], row: (i) => hs.drawRow(hs.shown[i]) });
  bindHashJob();
  bindVerifyJob();

  $('hs-pick-files').addEventListener('click', () => withPick(pickFiles(), (r) => {
    if (!r.paths || !r.paths.length) return;
    hs.files = r.paths;
    hashStatus('已选 ' + r.paths.length + ' 个文件');
  }));

  $('hs-expected').addEventListener('input', () => {
    if (hs.rows.length) renderHashRows();
  });
  $('hs-copy').addEventListener('click', hashCopy);
  $('hs-save-list').addEventListener('click', hashSave);
}

defineView('hash', bindHash);
