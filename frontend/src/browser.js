// The in-page file browser: every folder, file or save location is picked here.

const fp = {
  resolve: null,
  mode: 'dir',
  selected: new Set(),
  title: '',
  filterExts: null,
  seq: 0,          // number of the newest listing asked for; older answers are dropped
  listing: null,   // the listing on display
  rows: [],        // the rows of the listing on display, drawn as they come in sight
  rowPaths: [],    // joined path of each row, by its data-i
  drawn: 0,        // number of lists drawn so far
  clickDrawn: 0,   // the list under the first click of the pointer's current click run
  quick: null,     // paths of the quick-access buttons, once filled
  quickPending: false,
  active: 0,       // the row the keyboard is on
};

// The folder part of a joined path: one trailing "/" removed.
function dirPrefix(path) {
  const s = String(path);
  return s.endsWith('/') ? s.slice(0, -1) : s;
}

function joinPath(dir, name) {
  return dirPrefix(dir) + '/' + name;
}

// The up button: the last name and at most one "/" after it go; an empty
// rest means the root. A bare "/" and a text ending in "//" stay as they are.
function upPath(text) {
  if (text === '') return '/';
  if (text === '/' || text.endsWith('//')) return text;
  const m = /^(.*?)[^/]+\/?$/.exec(text);
  if (!m) return text;
  return m[1] === '' ? '/' : m[1];
}

function fpStatus(text) {
  $('fp-status').textContent = text;
}

function fileDialog(opts) {
  opts = opts || {};
  return new Promise((resolve) => {
    fp.resolve = resolve;
    fp.mode = opts.mode || 'dir';
    fp.title = opts.title || (fp.mode === 'save' ? '保存文件' : fp.mode === 'multi' ? '选择文件' : '选择目录');
    $('fp-title').textContent = fp.title;
    fp.selected = new Set();
    $('fp-saverow').classList.toggle('hidden', fp.mode !== 'save');
    $('fp-filename').value = opts.defaultName || '';
    $('fp-confirm').textContent = fp.mode === 'dir' ? '选择当前目录' : fp.mode === 'save' ? '保存' : '确定';
    $('fp-list').classList.toggle('fp-pickable', fp.mode !== 'dir');
    $('fp-list').setAttribute('aria-multiselectable', String(fp.mode === 'multi'));
    openModal($('fp-modal'), { focus: $('fp-list'), cancel: fpCancel });
    fpBrowse(opts.startPath || '', opts.filterExts || null);
  });
}

function pickFolder(title) {
  return fileDialog({ mode: 'dir', title });
}

function pickFiles(title) {
  return fileDialog({ mode: 'multi', title });
}

function pickSave(defaultName, title) {
  return fileDialog({ mode: 'save', defaultName, title });
}

// Resolves true once the listing is drawn, false when it failed or a newer
// listing was asked for meanwhile (the user sees the folder opened last).
function fpBrowse(path, exts) {
  fp.filterExts = exts || null;
  const seq = ++fp.seq;
  return invoke('browse_dir', {
    path: path ? path : null,
    showFiles: fp.mode !== 'dir',
    skipHidden: !$('fp-hidden').checked,
  }).then((r) => {
    if (seq !== fp.seq) return false;
    $('fp-path').value = r.path;
    fpStatus('');
    fpRender(r);
    return true;
  }, (e) => {
    if (seq !== fp.seq) return false;
    fpStatus(errText(e));
    return false;
  });
}

function fpFillQuick() {
  if (fp.quick || fp.quickPending) return;
  fp.quickPending = true;
  invoke('browse_quick_access').then((q) => {
    fp.quickPending = false;
    const places = [
      ['🏠 主目录', q.home], ['桌面', q.desktop], ['文稿', q.documents], ['下载', q.downloads],
    ];
    (q.volumes || []).forEach((v) => places.push(['💽 ' + v, v]));
    fp.quick = places.map((pl) => pl[1]);
    setHtml($('fp-quick'), html`${places.map((pl, i) =>
      html`<button class="mini" data-q="${i}" title="${pl[1]}">${pl[0]}</button>`)}`);
  }, () => {
    fp.quickPending = false;
  });
}

function fpPasses(name) {
  if (!fp.filterExts) return true;
  const lower = name.toLowerCase();
  return fp.filterExts.some((ext) => lower.endsWith(String(ext).toLowerCase()));
}

// One row of the listing on display: the way up, a folder, a file (marked
// when chosen), or the note of an empty folder; each an option of the list
// (its id is what the list names as the keyboard's row).
function fpRow(i) {
  const row = fp.rows[i];
  const active = i === fp.active ? ' active' : '';
  if (row.kind === 'parent') {
    return html`<div class="fp-row${active}" id="fp-row-${i}" role="option" data-kind="parent" data-i="${i}"><span class="fp-ico">↩️</span><span class="fp-name dim">..（上一级）</span></div>`;
  }
  if (row.kind === 'dir') {
    return html`<div class="fp-row${active}" id="fp-row-${i}" role="option" data-kind="dir" data-i="${i}"><span class="fp-ico">📁</span><span class="fp-name">${row.name}</span></div>`;
  }
  if (row.kind === 'file') {
    const chosen = fp.selected.has(fp.rowPaths[i]);
    return html`<div class="fp-row fp-file${chosen ? ' selected' : ''}${active}" id="fp-row-${i}" role="option" aria-selected="${chosen}" data-kind="file" data-i="${i}"><span class="fp-ico">📄</span><span class="fp-name">${row.name}</span><span class="fp-size dim">${fmtBytes(row.size)}</span></div>`;
  }
  return html`<div class="fp-row dim${active}" id="fp-row-${i}" role="option" aria-disabled="true">（空）</div>`;
}

// Puts the keyboard on row i: marked, and named to assistive technology as
// the list's current option; with `scroll`, scrolled into view (and so
// drawn) first. A click leaves the list where it is: moved under the
// pointer, a double-click's second click would land on another row.
function fpSetActive(i, scroll) {
  const list = $('fp-list');
  fp.active = Math.max(0, Math.min(fp.rows.length - 1, i));
  list.querySelectorAll('.fp-row.active').forEach((r) => r.classList.remove('active'));
  if (scroll) fpList.reveal(fp.active);
  const row = $('fp-row-' + fp.active);
  if (row) row.classList.add('active');
  if (row) list.setAttribute('aria-activedescendant', row.id);
  else list.removeAttribute('aria-activedescendant');
}

let fpList = null;

function fpRender(r) {
  fp.listing = r;
  fp.drawn++;
  fpFillQuick();
  const rows = [];
  const paths = [];
  const dirs = r.dirs || [];
  const files = r.files || [];
  const pickFilesToo = fp.mode !== 'dir';
  if (r.parent !== null && r.parent !== undefined) {
    rows.push({ kind: 'parent' });
    paths.push(r.parent);
  }
  dirs.forEach((d) => {
    rows.push({ kind: 'dir', name: d.name });
    paths.push(joinPath(r.path, d.name));
  });
  if (pickFilesToo) {
    files.forEach((f) => {
      if (!fpPasses(f.name)) return;
      rows.push({ kind: 'file', name: f.name, size: f.size });
      paths.push(joinPath(r.path, f.name));
    });
  }
  if (dirs.length === 0 && (!pickFilesToo || files.length === 0)) {
    rows.push({ kind: 'empty' });
    paths.push(null);
  }
  fp.rows = rows;
  fp.rowPaths = paths;
  fp.active = 0;
  fpList.show(rows.length);
  $('fp-list').setAttribute('aria-activedescendant', 'fp-row-0');
}

function fpClose(result) {
  closeModal($('fp-modal'));
  const resolve = fp.resolve;
  fp.resolve = null;
  if (resolve) resolve(result);
}

// A later click of a run (a double-click's second one, and the dblclick
// itself) that lands on a list drawn after the run began belongs to a row
// the user never aimed at: going up from a folder below the root would
// otherwise open the root's first folder.
function fpStaleClick(e) {
  if (e.type === 'click' && e.detail <= 1) {
    fp.clickDrawn = fp.drawn;
    return false;
  }
  return fp.clickDrawn !== fp.drawn;
}

function fpRowClick(e) {
  if (fpStaleClick(e)) return;
  const row = e.target.closest('.fp-row');
  if (!row || row.dataset.i === undefined) return;
  fpChoose(row, e.detail);
}

// What a click on a row does (`clicks`, the click's count in its run):
// the way up lists the parent, a folder is named in the path field in
// mode "dir", a file is chosen (multi) or lends its name (save).
function fpChoose(row, clicks) {
  fpSetActive(Number(row.dataset.i), false);
  const path = fp.rowPaths[Number(row.dataset.i)];
  const kind = row.dataset.kind;
  if (kind === 'parent') {
    // Only the first click of a double-click: the redrawn list puts another
    // "up" row under the pointer, which the second click would follow too.
    if (clicks <= 1) fpBrowse(path, fp.filterExts);
  } else if (kind === 'dir') {
    if (fp.mode === 'dir') $('fp-path').value = path;
  } else if (kind === 'file') {
    if (fp.mode === 'multi') {
      if (fp.selected.has(path)) fp.selected.delete(path);
      else fp.selected.add(path);
      row.classList.toggle('selected', fp.selected.has(path));
      row.setAttribute('aria-selected', String(fp.selected.has(path)));
      fpStatus('已选 ' + fp.selected.size + ' 个');
    } else if (fp.mode === 'save') {
      // The path field names the folder; the clicked file lends its name.
      fp.selected = new Set([path]);
      $('fp-list').querySelectorAll('.fp-row.selected').forEach((x) => {
        x.classList.remove('selected');
        x.setAttribute('aria-selected', 'false');
      });
      row.classList.add('selected');
      row.setAttribute('aria-selected', 'true');
      $('fp-filename').value = baseName(path);
    }
  }
}

function fpRowDblClick(e) {
  if (fpStaleClick(e)) return;
  const row = e.target.closest('.fp-row');
  if (!row || row.dataset.kind !== 'dir') return;
  fpBrowse(fp.rowPaths[Number(row.dataset.i)], fp.filterExts);
}

// The list by keyboard: the arrows, Home and End move the keyboard's row;
// Enter opens a folder as a double-click does, and on any other row does
// what a click does, as Space does on every row.
function fpListKey(e) {
  if (e.target !== $('fp-list') || e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
  const moves = { ArrowDown: 1, ArrowUp: -1 };
  if (e.key in moves) {
    fpSetActive(fp.active + moves[e.key], true);
  } else if (e.key === 'Home' || e.key === 'End') {
    fpSetActive(e.key === 'Home' ? 0 : fp.rows.length - 1, true);
  } else if (e.key === 'Enter' || e.key === ' ') {
    // The row may have been scrolled out of the page.
    fpSetActive(fp.active, true);
    const row = $('fp-row-' + fp.active);
    if (row && row.dataset.i !== undefined && !e.repeat) {
      if (e.key === 'Enter' && row.dataset.kind === 'dir') fpBrowse(fp.rowPaths[fp.active], fp.filterExts);
      else fpChoose(row, 1);
    }
  } else {
    return;
  }
  e.preventDefault();
}

function fpNewFolder() {
  const name = $('fp-newname').value.trim();
  if (!name) return;
  invoke('create_folder', { parent: $('fp-path').value, name }).then((r) => {
    $('fp-newname').value = '';
    fpBrowse($('fp-path').value, fp.filterExts).then((drawn) => {
      if (drawn) fpStatus('已创建：' + r.path);
    });
  }, (e) => fpStatus(errText(e)));
}

// Whether the listed folder already holds a file of that name.
function fpListedFileExists(folder, name) {
  const l = fp.listing;
  if (!l || dirPrefix(l.path) !== dirPrefix(folder)) return false;
  return (l.files || []).some((f) => f.name === name);
}

function fpConfirm() {
  const path = $('fp-path').value.trim();
  if (fp.mode === 'save') {
    const name = $('fp-filename').value.trim();
    if (!name) {
      fpStatus('请填写文件名');
      return;
    }
    if (fpListedFileExists(path, name) && !confirm(name + ' 已存在，要替换它吗？')) return;
    fpClose({ path: joinPath(path, name) });
  } else if (fp.mode === 'multi') {
    if (fp.selected.size === 0) {
      fpStatus('未选择任何文件');
      return;
    }
    const paths = Array.from(fp.selected);
    fpClose({ paths, names: paths.map(baseName) });
  } else {
    fpClose({ path });
  }
}

function fpCancel() {
  fpClose(fp.mode === 'multi' ? { paths: [], names: [] } : { path: null });
}

function bindFileBrowser() {
  fpList = windowList({ body: $('fp-list'), row: fpRow });
  $('fp-list').addEventListener('click', fpRowClick);
  $('fp-list').addEventListener('dblclick', fpRowDblClick);
  $('fp-list').addEventListener('keydown', fpListKey);
  $('fp-quick').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-q]');
    if (b && fp.quick) fpBrowse(fp.quick[Number(b.dataset.q)], fp.filterExts);
  });
  $('fp-up').addEventListener('click', () => fpBrowse(upPath($('fp-path').value), fp.filterExts));
  $('fp-path').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) fpBrowse($('fp-path').value, fp.filterExts);
  });
  $('fp-hidden').addEventListener('change', () => fpBrowse($('fp-path').value, fp.filterExts));
  $('fp-new').addEventListener('click', fpNewFolder);
  $('fp-cancel').addEventListener('click', fpCancel);
  $('fp-confirm').addEventListener('click', fpConfirm);
}
