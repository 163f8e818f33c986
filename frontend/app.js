(function () {
  'use strict';

  // ---------------------------------------------------------------------------
  // Host bridge
  // ---------------------------------------------------------------------------

  // Looked at once: a page opened outside the program (an ordinary browser)
  // stays in preview mode for its whole life.
  const host = (window.ordalisHost && typeof window.ordalisHost.invoke === 'function')
    ? window.ordalisHost : null;
  const PREVIEW_TEXT = '浏览器预览模式不可用';

  function invoke(cmd, args) {
    if (!host) return Promise.reject(new Error(PREVIEW_TEXT));
    try {
      return Promise.resolve(host.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function listen(event, handler) {
    if (host) host.listen(event, handler);
  }

  // The host rejects with the bare error text; the page's own failures are
  // Error objects and show as "Error: message".
  function errText(e) {
    return String(e);
  }

  // ---------------------------------------------------------------------------
  // Shared helpers
  // ---------------------------------------------------------------------------

  function $(id) {
    return document.getElementById(id);
  }

  function fmtBytes(n) {
    if (n === null || n === undefined) return '';
    n = Number(n);
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
    if (n < 1073741824) return (n / 1048576).toFixed(2) + ' MB';
    return (n / 1073741824).toFixed(2) + ' GB';
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function fmtTime(secs) {
    if (!secs) return '';
    const d = new Date(Number(secs) * 1000);
    if (isNaN(d.getTime())) return '';
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  // "\" is an ordinary name character here; only "/" separates.
  function baseName(p) {
    const s = String(p);
    return s.slice(s.lastIndexOf('/') + 1);
  }

  const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function escapeHtml(s) {
    return String(s).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
  }

  // ---------------------------------------------------------------------------
  // View switching
  // ---------------------------------------------------------------------------

  function switchView(v) {
    document.querySelectorAll('#nav .nav-item').forEach((item) => {
      item.classList.toggle('active', item.dataset.view === v);
    });
    document.querySelectorAll('main > section.view').forEach((sec) => {
      sec.classList.toggle('active', sec.id === 'view-' + v);
    });
  }

  function bindNavigation() {
    const nav = $('nav');
    nav.addEventListener('click', (e) => {
      const item = e.target.closest('.nav-item');
      if (item && nav.contains(item)) switchView(item.dataset.view);
    });
    document.querySelectorAll('.home-card').forEach((card) => {
      card.addEventListener('click', () => switchView(card.dataset.goto));
    });
  }

  // ---------------------------------------------------------------------------
  // Background jobs, the page side (one implementation for every tool view)
  // ---------------------------------------------------------------------------
  //
  // jobFeature(o) wires one view to one kind of background job:
  //   o.prefix      event prefix: "dup" listens to dup-progress/-done/-failed
  //   o.startCmd    start command, answered with {jobId}
  //   o.cancelCmd   cancel command, or null when the view cannot cancel
  //   o.state       the view's state object; its `job` member is the followed id
  //   o.startBtn    the start button: disabled while busy, and the guard against
  //                 a second start (also for rescans)
  //   o.cancelBtn   the cancel button, or null
  //   o.setBusy     function(on) for the busy state, or null for views without one
  //   o.status      function(text) writing the view's status line
  //   o.failWord    e.g. "扫描失败：", or null when the feature has no failed event
  //   o.begin       function() -> start arguments, or null when the view's guard
  //                 stopped it (it has then written its prompt itself)
  //   o.onProgress  function(payload)
  //   o.onDone      function(payload), for a done event that was not cancelled
  //   o.onCancelled optional function(payload), after "已取消" has been written
  // It returns {run, cancel}: run() is the start path (the start button's click
  // and every rescan), cancel() the cancel button's.
  //
  // The host may deliver a job's events before the answer that names its id.
  // While a start answer is outstanding, events with an unknown id are held;
  // when the answer comes, those of the named job are applied in order and the
  // rest are dropped, so a view never stays busy after its job has ended.
  function jobFeature(o) {
    const held = [];
    let starting = 0;

    function apply(kind, p) {
      if (kind === 'progress') {
        o.onProgress(p);
        return;
      }
      o.state.job = null;
      if (o.setBusy) o.setBusy(false);
      if (kind === 'failed') {
        o.status(o.failWord + p.error);
      } else if (p.cancelled) {
        o.status('已取消');
        if (o.onCancelled) o.onCancelled(p);
      } else {
        o.onDone(p);
      }
    }

    function receive(kind) {
      return (ev) => {
        const p = (ev && ev.payload) || {};
        if (o.state.job !== null && o.state.job !== undefined && p.jobId === o.state.job) {
          apply(kind, p);
        } else if (starting > 0) {
          held.push([kind, p]);
        }
      };
    }

    function adopt(id) {
      const mine = [];
      for (let i = 0; i < held.length;) {
        if (held[i][1].jobId === id) mine.push(held.splice(i, 1)[0]);
        else i++;
      }
      if (starting === 0) held.length = 0;
      for (const [kind, p] of mine) {
        if (o.state.job !== id) break;
        apply(kind, p);
      }
    }

    function run() {
      if (o.startBtn && o.startBtn.disabled) return;
      const args = o.begin();
      if (!args) return;
      if (o.setBusy) o.setBusy(true);
      starting++;
      invoke(o.startCmd, args).then((r) => {
        starting--;
        o.state.job = r.jobId;
        adopt(r.jobId);
      }, (e) => {
        starting--;
        if (starting === 0) held.length = 0;
        if (o.setBusy) o.setBusy(false);
        o.status(errText(e));
      });
    }

    function cancel() {
      if (!o.cancelCmd || o.state.job === null || o.state.job === undefined) return;
      invoke(o.cancelCmd, { jobId: o.state.job }).catch(() => {});
    }

    listen(o.prefix + '-progress', receive('progress'));
    listen(o.prefix + '-done', receive('done'));
    if (o.failWord !== null && o.failWord !== undefined) listen(o.prefix + '-failed', receive('failed'));
    if (o.startBtn) o.startBtn.addEventListener('click', run);
    if (o.cancelBtn) o.cancelBtn.addEventListener('click', cancel);
    return { run, cancel };
  }

  // The usual busy state: start disabled, cancel button and progress block shown.
  function busyToggle(startBtn, cancelBtn, progress) {
    return (on) => {
      startBtn.disabled = on;
      if (cancelBtn) cancelBtn.classList.toggle('hidden', !on);
      if (progress) progress.classList.toggle('hidden', !on);
    };
  }

  // Failures inside a pick button's handler go to the message box.
  function withPick(promise, use) {
    promise.then(use).catch((e) => alert(errText(e)));
  }

  // ---------------------------------------------------------------------------
  // In-page file browser
  // ---------------------------------------------------------------------------

  const fp = {
    resolve: null,
    mode: 'dir',
    selected: new Set(),
    title: '',
    filterExts: null,
    seq: 0,          // number of the newest listing asked for; older answers are dropped
    listing: null,   // the listing on display
    rowPaths: [],    // joined path of each drawn row, by its data-i
    drawn: 0,        // number of lists drawn so far
    clickDrawn: 0,   // the list under the first click of the pointer's current click run
    quick: null,     // paths of the quick-access buttons, once filled
    quickPending: false,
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
      $('fp-modal').classList.remove('hidden');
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
      $('fp-quick').innerHTML = places.map((pl, i) =>
        '<button class="mini" data-q="' + i + '" title="' + escapeHtml(pl[1]) + '">' + escapeHtml(pl[0]) + '</button>'
      ).join('');
    }, () => {
      fp.quickPending = false;
    });
  }

  function fpPasses(name) {
    if (!fp.filterExts) return true;
    const lower = name.toLowerCase();
    return fp.filterExts.some((ext) => lower.endsWith(String(ext).toLowerCase()));
  }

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
      rows.push('<div class="fp-row" data-kind="parent" data-i="' + paths.length + '">' +
        '<span class="fp-ico">↩️</span><span class="fp-name dim">..（上一级）</span></div>');
      paths.push(r.parent);
    }
    dirs.forEach((d) => {
      rows.push('<div class="fp-row" data-kind="dir" data-i="' + paths.length + '">' +
        '<span class="fp-ico">📁</span><span class="fp-name">' + escapeHtml(d.name) + '</span></div>');
      paths.push(joinPath(r.path, d.name));
    });
    if (pickFilesToo) {
      files.forEach((f) => {
        if (!fpPasses(f.name)) return;
        const p = joinPath(r.path, f.name);
        rows.push('<div class="fp-row fp-file' + (fp.selected.has(p) ? ' selected' : '') +
          '" data-kind="file" data-i="' + paths.length + '">' +
          '<span class="fp-ico">📄</span><span class="fp-name">' + escapeHtml(f.name) + '</span>' +
          '<span class="fp-size dim">' + escapeHtml(fmtBytes(f.size)) + '</span></div>');
        paths.push(p);
      });
    }
    if (dirs.length === 0 && (!pickFilesToo || files.length === 0)) {
      rows.push('<div class="fp-row dim">（空）</div>');
    }
    fp.rowPaths = paths;
    $('fp-list').innerHTML = rows.join('');
  }

  function fpClose(result) {
    $('fp-modal').classList.add('hidden');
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
    const path = fp.rowPaths[Number(row.dataset.i)];
    const kind = row.dataset.kind;
    if (kind === 'parent') {
      // Only the first click of a double-click: the redrawn list puts another
      // "up" row under the pointer, which the second click would follow too.
      if (e.detail <= 1) fpBrowse(path, fp.filterExts);
    } else if (kind === 'dir') {
      if (fp.mode === 'dir') $('fp-path').value = path;
    } else if (kind === 'file') {
      if (fp.mode === 'multi') {
        if (fp.selected.has(path)) fp.selected.delete(path);
        else fp.selected.add(path);
        row.classList.toggle('selected', fp.selected.has(path));
        fpStatus('已选 ' + fp.selected.size + ' 个');
      } else if (fp.mode === 'save') {
        // The path field names the folder; the clicked file lends its name.
        fp.selected = new Set([path]);
        $('fp-list').querySelectorAll('.fp-row.selected').forEach((x) => x.classList.remove('selected'));
        row.classList.add('selected');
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
    $('fp-list').addEventListener('click', fpRowClick);
    $('fp-list').addEventListener('dblclick', fpRowDblClick);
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

  // ---------------------------------------------------------------------------
  // Page state
  // ---------------------------------------------------------------------------

  const state = {
    rn: {},
    dp: { dir: '', job: null, groups: [] },
    dk: {},
  };

  // ---------------------------------------------------------------------------
  // Duplicate finder
  // ---------------------------------------------------------------------------

  const DUP_PHASES = new Map([['collect', '遍历文件'], ['partial', '头部比对'], ['full', '全量哈希']]);

  function setDupBusy(on) {
    busyToggle($('dp-start'), $('dp-cancel'), $('dp-progress'))(on);
    if (!on) $('dp-bar').style.setProperty('--pct', '0%');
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

  function renderDupGroups() {
    const groups = state.dp.groups;
    $('dp-action').classList.toggle('hidden', groups.length === 0);
    $('dp-groups').innerHTML = groups.map((g, gi) => {
      const files = g.files || [];
      const head = '<div class="dup-head"><span class="size">' + escapeHtml(fmtBytes(g.size)) + '</span>' +
        '<span>× ' + files.length + ' 份相同内容</span>' +
        '<span class="hash">' + escapeHtml(String(g.hash || '').slice(0, 16)) + '…</span></div>';
      const rows = files.map((f, fi) =>
        '<div class="dup-file"><input type="checkbox" data-g="' + gi + '" data-f="' + fi + '"' + (fi ? ' checked' : '') + '>' +
        '<span class="p" title="' + escapeHtml(f.path) + '">' + escapeHtml(f.path) + '</span>' +
        '<span class="meta">' + escapeHtml(fmtBytes(f.size)) + ' · ' + escapeHtml(fmtTime(f.modified)) + '</span>' +
        (fi ? '' : '<span class="keep">保留</span>') + '</div>'
      ).join('');
      return '<div class="dup-group">' + head + rows + '</div>';
    }).join('');
    updateDupAction();
  }

  function onDupTick(e) {
    const box = e.target;
    if (!box.matches('input[type="checkbox"]')) return;
    const row = box.closest('.dup-file');
    const keep = row.querySelector('.keep');
    if (box.checked && keep) keep.remove();
    if (!box.checked && !keep) row.insertAdjacentHTML('beforeend', '<span class="keep">保留</span>');
    updateDupAction();
  }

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
      onProgress(p) {
        const total = Number(p.total) || 0;
        const pct = total > 0 ? Math.round((Number(p.done) || 0) * 100 / total) : 0;
        $('dp-bar').style.setProperty('--pct', pct + '%');
        const label = DUP_PHASES.has(p.phase) ? DUP_PHASES.get(p.phase) : p.phase;
        $('dp-progress-text').textContent = label + ' ' + p.done + (total ? ' / ' + p.total : '') +
          ' · ' + (p.current === undefined || p.current === null ? '' : p.current);
      },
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

    $('dp-pick-dir').addEventListener('click', () => withPick(pickFolder(), (r) => {
      if (!r.path) return;
      st.dir = r.path;
      $('dp-dir').textContent = r.path;
    }));

    $('dp-groups').addEventListener('change', onDupTick);

    $('dp-trash').addEventListener('click', () => {
      const ticked = dupTicked();
      if (!ticked.length) return;
      if (!confirm('将 ' + ticked.length + ' 个文件移入废纸篓？（可在废纸篓恢复）')) return;
      const paths = ticked.map((box) => st.groups[Number(box.dataset.g)].files[Number(box.dataset.f)].path);
      invoke('trash_paths', { paths }).then((r) => {
        const failed = r.failed || [];
        let msg = '已移入废纸篓 ' + r.ok + ' 个';
        if (failed.length) msg += '，失败 ' + failed.length + '：' + failed[0].reason;
        alert(msg);
        dupJob.run();
      }, (e) => alert(errText(e)));
    });
  }

  // ---------------------------------------------------------------------------
  // Close question and version line
  // ---------------------------------------------------------------------------

  function bindCloseQuestion() {
    const mask = $('close-ask-modal');
    listen('close-ask', () => mask.classList.remove('hidden'));
    const answer = (action) => () => {
      invoke('resolve_close', { action, remember: $('close-remember').checked }).catch(() => {});
      mask.classList.add('hidden');
    };
    $('close-tray').addEventListener('click', answer('tray'));
    $('close-quit').addEventListener('click', answer('quit'));
  }

  function showVersion() {
    if (!host) {
      $('version').textContent = '浏览器预览';
      return;
    }
    invoke('app_version').then((r) => {
      $('version').textContent = 'v' + r.version;
    }, () => {});
  }

  // ---------------------------------------------------------------------------
  // Start-up
  // ---------------------------------------------------------------------------

  bindFileBrowser();
  bindNavigation();
  bindDup();
  bindCloseQuestion();
  showVersion();
})();
