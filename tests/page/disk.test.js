'use strict';
// The disk usage view: its scan and busy state, the report's rows and table,
// the treemap's layout, colours, labels and pointer, and the drill-down
// history.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const dir = (name, size, files = 1) => ({ path: '/root/' + name, name, isDir: true, size, files });
const file = (name, size) => ({ path: '/root/' + name, name, isDir: false, size, files: 1 });
const report = (children, extra = {}) => {
  let totalSize = 0;
  let totalFiles = 0;
  for (const c of children) {
    totalSize += c.size;
    totalFiles += c.files;
  }
  return { root: '/root', totalSize, totalFiles, children, largest: [], ...extra };
};

const diskPage = (opts = {}) => h.openView(browser, 'disk', {
  setup: { rules: { disk_start: [{ value: { jobId: 'j1' } }], ...(opts.rules || {}) } },
  dialogs: opts.dialogs,
});
const pickRoot = (page, folder) => h.pickFolder(page, '#dk-pick-dir', '#dk-dir', folder);
const startScan = (page, id = 'j1') => h.startJob(page, { button: '#dk-start', cmd: 'disk_start', id });

// Records what the canvas is asked to draw, with the colours as the page set
// them (reading them back would give the canvas's own spelling), and gives
// the canvas a drawing width of `width` CSS pixels.
async function recordCanvas(page, width) {
  await page.evaluate((w) => {
    const canvas = document.getElementById('dk-treemap');
    canvas.style.width = (w + 2) + 'px'; // its 1px border on each side
    if (window.__paint) return;
    const log = [];
    window.__paint = log;
    const P = CanvasRenderingContext2D.prototype;
    const colour = {};
    for (const prop of ['fillStyle', 'strokeStyle']) {
      const d = Object.getOwnPropertyDescriptor(P, prop);
      Object.defineProperty(P, prop, {
        configurable: true,
        get() { return d.get.call(this); },
        set(v) { colour[prop] = v; d.set.call(this, v); },
      });
    }
    const wrap = (name, entry) => {
      const original = P[name];
      P[name] = function (...a) {
        log.push(entry(this, a));
        return original.apply(this, a);
      };
    };
    wrap('fillRect', (c, a) => ['rect', ...a, colour.fillStyle]);
    wrap('fillText', (c, a) => ['text', a[0], a[1], a[2], colour.fillStyle]);
    wrap('strokeRect', (c, a) => ['stroke', ...a, colour.strokeStyle, c.lineWidth]);
    wrap('clearRect', () => ['clear']);
    wrap('drawImage', () => ['picture']);
  }, width);
}

const paint = (page) => page.evaluate(() => window.__paint.splice(0));
const rects = (ops) => ops.filter((o) => o[0] === 'rect').map((o) => [...o.slice(1, 5).map((v) => Math.round(v * 100) / 100), o[5]]);

// A scanned folder: picked, scanned as j1, and its report drawn on a canvas
// `width` CSS pixels wide.
async function scanned(page, rep, width = 800) {
  await pickRoot(page);
  return rescanned(page, rep, width, 'j1');
}

// Another scan in the same page, its report drawn; what was drawn before is
// left out of the record.
async function rescanned(page, rep, width, id) {
  const job = await startScan(page, id);
  await recordCanvas(page, width);
  await page.evaluate(() => window.__paint.splice(0));
  await job.done({ report: rep });
  return job;
}

test('no folder: the prompt, and nothing is sent', async () => {
  const { page } = await diskPage();
  await page.click('#dk-start');
  assert.equal(await h.text(page, '#dk-cur'), '请先选择目录');
  assert.deepEqual(await h.calls(page, 'disk_start'), []);
  await page.close();
});

test('a scan: its arguments, busy with the report hidden, progress, then the report', async () => {
  const { page } = await diskPage();
  await pickRoot(page);
  assert.equal(await h.isHidden(page, '#dk-report'), true);
  await page.check('#dk-hidden');
  const job = await startScan(page);
  assert.deepEqual((await h.calls(page, 'disk_start')).map((c) => c.args), [{ dir: '/root', skipHidden: false }]);
  const busy = () => page.evaluate(() => ({
    start: document.getElementById('dk-start').disabled,
    shown: ['dk-cancel', 'dk-progress', 'dk-report'].filter((id) => !document.getElementById(id).classList.contains('hidden')),
  }));
  assert.deepEqual(await busy(), { start: true, shown: ['dk-cancel', 'dk-progress'] });
  await job.progress({ done: 512, current: 'x.bin' });
  assert.equal(await h.text(page, '#dk-cur'), '已遍历 512 项');
  const children = [dir('photos', 3000, 12345), file('a<b>.iso', 1500), dir('link-to-elsewhere', 0, 0), file('empty', 0)];
  const largest = [{ path: '/root/photos/big & "raw".nef', name: 'big & "raw".nef', size: 2000 }, { path: '/root/a<b>.iso', name: 'a<b>.iso', size: 1500 }];
  await recordCanvas(page, 800);
  await job.done({ report: report(children, { largest, totalFiles: 1234567 }) });
  assert.deepEqual(await busy(), { start: false, shown: ['dk-report'] });
  // The count of a finished walk is no news beside its report.
  assert.equal(await h.text(page, '#dk-cur'), '');
  assert.equal(await h.text(page, '#dk-total'), '共 4.4 KB · 1,234,567 个文件');
  const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#dk-children .dk-row')).map((r) => ({
    name: r.querySelector('.name').textContent,
    tip: r.querySelector('.name').title,
    bar: r.querySelector('.bar-fill').style.width,
    size: r.querySelector('.sz').textContent,
    files: r.querySelector('.files').textContent,
    buttons: Array.from(r.querySelectorAll('button')).filter((b) => !b.classList.contains('hidden')).map((b) => b.textContent),
  })));
  assert.deepEqual(rows, [
    { name: '📁 photos', tip: '/root/photos', bar: '100%', size: '2.9 KB', files: '12,345 文件', buttons: ['打开位置', '进入 ↘'] },
    { name: '📄 a<b>.iso', tip: '/root/a<b>.iso', bar: '50%', size: '1.5 KB', files: '1 文件', buttons: ['打开位置'] },
    { name: '📁 link-to-elsewhere', tip: '/root/link-to-elsewhere', bar: '0.5%', size: '0 B', files: '0 文件', buttons: ['打开位置', '进入 ↘'] },
    { name: '📄 empty', tip: '/root/empty', bar: '0.5%', size: '0 B', files: '1 文件', buttons: ['打开位置'] },
  ]);
  const table = await page.evaluate(() => Array.from(document.querySelectorAll('#dk-largest tbody tr')).map((r) =>
    Array.from(r.cells).map((c) => [c.className, c.title, c.textContent])));
  assert.deepEqual(table, [
    [['ok', '', '2.0 KB'], ['path-cell', '/root/photos/big & "raw".nef', '/root/photos/big & "raw".nef'], ['', '', '打开位置']],
    [['ok', '', '1.5 KB'], ['path-cell', '/root/a<b>.iso', '/root/a<b>.iso'], ['', '', '打开位置']],
  ]);
  // Two tiles: the folder link and the empty file have nothing to show.
  assert.equal(rects(await paint(page)).length, 2);
  await page.close();
});

test('cancelled, failed and refused scans show the report they had, or an empty panel', async () => {
  const { page } = await diskPage();
  await pickRoot(page);
  let job = await startScan(page, 'j1');
  await job.done({ cancelled: true, report: null });
  assert.equal(await h.text(page, '#dk-cur'), '已取消');
  const panel = () => page.evaluate(() => ({
    shown: !document.getElementById('dk-report').classList.contains('hidden'),
    headings: Array.from(document.querySelectorAll('#dk-report h3')).map((e) => e.firstChild.textContent.trim()),
    rows: document.querySelectorAll('#dk-children .dk-row').length,
    total: document.getElementById('dk-total').textContent,
    canvas: !document.getElementById('dk-treemap').classList.contains('hidden'),
  }));
  assert.deepEqual(await panel(), { shown: true, headings: ['空间占用图', '子目录 / 文件占用', '最大文件 Top 50'], rows: 0, total: '', canvas: false });

  job = await startScan(page, 'j2');
  await job.done({ report: report([dir('a', 10)]) });
  const drawn = await panel();
  job = await startScan(page, 'j3');
  assert.equal(await h.isHidden(page, '#dk-report'), true);
  await job.failed('无法读取目录 /root: Permission denied (os error 13)');
  assert.equal(await h.text(page, '#dk-cur'), '扫描失败：无法读取目录 /root: Permission denied (os error 13)');
  assert.deepEqual(await panel(), drawn);
  await page.evaluate(() => { window.__fake.rules.disk_start = [{ error: '不是目录: /root' }]; });
  await page.click('#dk-start');
  await h.waitText(page, '#dk-cur', '不是目录: /root');
  assert.deepEqual(await panel(), drawn);
  assert.equal(await page.evaluate(() => document.getElementById('dk-start').disabled), false);
  await page.close();
});

test('treemap layouts of the worked examples', async () => {
  const cases = [
    ['one folder holds everything', [dir('a', 5)], [[8, 8, 782, 342, 'hsl(351 62% 36%)']]],
    ['one file holds everything', [file('a', 5)], [[8, 8, 782, 342, 'hsl(197 20% 25%)']]],
    ['40/30/20/10', [dir('a', 40), dir('b', 30), dir('c', 20), dir('d', 10)], [
      [8, 8, 311.6, 342, 'hsl(351 62% 54%)'], [321.6, 8, 233.2, 342, 'hsl(351 62% 57%)'],
      [556.8, 8, 233.2, 227.33, 'hsl(351 62% 60%)'], [556.8, 237.33, 233.2, 112.67, 'hsl(351 62% 63%)']]],
    ['three equal', [file('a', 1), file('b', 1), file('c', 1)], [
      [8, 8, 259.33, 342, 'hsl(197 20% 18%)'], [269.33, 8, 259.33, 342, 'hsl(197 20% 18%)'],
      [530.67, 8, 259.33, 342, 'hsl(197 20% 18%)']]],
    ['60/10/10/10/10', [dir('a', 60), dir('b', 10), dir('c', 10), dir('d', 10), dir('e', 10)], [
      [8, 8, 468.4, 342, 'hsl(351 62% 48%)'], [478.4, 8, 154.8, 170, 'hsl(351 62% 63%)'],
      [635.2, 8, 154.8, 170, 'hsl(351 62% 63%)'], [478.4, 180, 154.8, 170, 'hsl(351 62% 63%)'],
      [635.2, 180, 154.8, 170, 'hsl(351 62% 63%)']]],
  ];
  const { page } = await diskPage();
  await pickRoot(page);
  for (const [i, [what, children, want]] of cases.entries()) {
    await rescanned(page, report(children), 800, 'j' + i);
    const ops = await paint(page);
    assert.equal(ops[0][0], 'clear', what);
    assert.deepEqual(rects(ops), want, what);
  }
  await page.close();
});

test('folder lightness and label colours by share', async () => {
  const cases = [
    [[55, 45], ['hsl(351 62% 49%)', 'rgba(255,224,230,.95)', 'rgba(255,224,230,.65)'], ['hsl(351 62% 52%)', '#3d1018', 'rgba(61,16,24,.65)']],
    [[50, 50], ['hsl(351 62% 51%)', '#3d1018', 'rgba(61,16,24,.65)'], ['hsl(351 62% 51%)', '#3d1018', 'rgba(61,16,24,.65)']],
  ];
  const { page } = await diskPage();
  await pickRoot(page);
  for (const [i, [sizes, first, second]] of cases.entries()) {
    await rescanned(page, report([dir('a', sizes[0]), dir('b', sizes[1])]), 800, 'j' + i);
    const ops = await paint(page);
    // The fills, then each tile's name and size.
    assert.deepEqual(rects(ops).map((r) => r[4]), [first[0], second[0]], String(sizes));
    assert.deepEqual(ops.filter((o) => o[0] === 'text').map((o) => [o[1], o[4]]),
      [['a', first[1]], [sizes[0] + ' B', first[2]], ['b', second[1]], [sizes[1] + ' B', second[2]]], String(sizes));
  }
  await page.close();
});

test('labels by tile size: name and size, the name alone, or none', async () => {
  // The canvas width and the children's sizes give the last tile its size.
  const both = [['folder', 6, 17], ['SIZE', 6, 33]];
  const cases = [
    ['69 x 40', 85, [304, 40], both],
    ['60 x 30', 76, [314, 30], [['folder', 6, 15]]],
    ['60 x 19', 76, [325, 19], []],
    ['52 wide, inner width 40', 68, [344], []],
    ['69 x 344', 85, [344], both],
  ];
  const { page } = await diskPage();
  await pickRoot(page);
  for (const [i, [what, width, sizes, want]] of cases.entries()) {
    const children = sizes.map((s, k) => dir(k === sizes.length - 1 ? 'folder' : 'big' + k, s));
    await rescanned(page, report(children), width, 'j' + i);
    const ops = await paint(page);
    const fills = ops.filter((o) => o[0] === 'rect');
    const [, x, y, w, hh] = fills[fills.length - 1];
    assert.deepEqual([Math.round((w + 2) * 100) / 100, Math.round((hh + 2) * 100) / 100],
      what.startsWith('52') ? [52, 344] : what.split(' x ').map(Number), what);
    const texts = ops.filter((o) => o[0] === 'text' && o[2] > x && o[3] > y && o[3] < y + hh + 2);
    const size = sizes[sizes.length - 1] + ' B';
    assert.deepEqual(texts.map((o) => [o[1], Math.round(o[2] - x), Math.round(o[3] - y)]),
      want.map(([t, dx, dy]) => [t === 'SIZE' ? size : t, dx, dy]), what);
  }
  await page.close();
});

test('a long name is cut to the inner width with an ellipsis', async () => {
  const { page } = await diskPage();
  const long = '非常长的文件夹名称'.repeat(8) + '😀end';
  await scanned(page, report([dir(long, 10)]), 200);
  const texts = (await paint(page)).filter((o) => o[0] === 'text');
  const name = texts[0][1];
  assert.ok(name.endsWith('…') && name.length < long.length, name);
  assert.ok(long.startsWith(name.slice(0, -1)), name);
  // The inner width of a tile 184 wide is 172: the cut name fits it, one
  // character more would not.
  const [kept, oneMore] = await page.evaluate(([n, whole]) => {
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = "12px -apple-system, 'PingFang SC', 'Microsoft YaHei', sans-serif";
    const chars = Array.from(n.slice(0, -1));
    return [ctx.measureText(n).width, ctx.measureText(Array.from(whole).slice(0, chars.length + 1).join('') + '…').width];
  }, [name, long]);
  assert.ok(kept <= 172 && oneMore > 172, kept + ' ' + oneMore);
  await page.close();
});

test('pointer: hover outlines a tile and names it, leaving clears it, a folder tile drills down', async () => {
  const { page } = await diskPage({ rules: { disk_start: [{ value: { jobId: 'j1' } }, { value: { jobId: 'j2' } }] } });
  await scanned(page, report([dir('docs', 3 * 1024 * 1024, 12345), file('movie.mkv', 1024 * 1024)]));
  await paint(page);
  const box = await page.locator('#dk-treemap').boundingBox();
  // Inside the border: drawing coordinates start 1px in.
  const at = (x, y) => page.mouse.move(box.x + 1 + x, box.y + 1 + y);
  const tip = () => page.evaluate(() => document.getElementById('dk-treemap').title);
  await at(700, 100);
  assert.equal(await tip(), '📄 movie.mkv（1.00 MB）\n/root/movie.mkv');
  const strokes = (ops) => ops.filter((o) => o[0] === 'stroke').map((o) => o.slice(1).map((v) => typeof v === 'number' ? Math.round(v * 100) / 100 : v));
  assert.deepEqual(strokes(await paint(page)), [[595, 7, 196, 344, 'rgba(255,255,255,.85)', 2]]);
  // Within the same tile nothing is painted again.
  await at(701, 101);
  assert.deepEqual(await paint(page), []);
  // The gap after a tile's fill still belongs to it.
  await at(595, 100);
  assert.equal(await tip(), '📁 docs（3.00 MB · 12,345 个文件）\n/root/docs');
  assert.deepEqual(strokes(await paint(page)), [[7, 7, 588, 344, 'rgba(255,255,255,.85)', 2]]);
  // The padding around the tiles belongs to none: the picture of the tiles
  // comes back without an outline.
  const kinds = (ops) => ops.map((o) => o[0]);
  await at(3, 3);
  assert.equal(await tip(), '');
  assert.deepEqual(kinds(await paint(page)), ['clear', 'picture']);
  await at(100, 100);
  await paint(page);
  await page.mouse.move(box.x - 20, box.y - 20);
  assert.equal(await tip(), '');
  assert.deepEqual(kinds(await paint(page)), ['clear', 'picture']);

  // A file tile does nothing, a folder tile drills down.
  await page.mouse.click(box.x + 701, box.y + 101);
  assert.equal((await h.calls(page, 'disk_start')).length, 1);
  await page.mouse.click(box.x + 101, box.y + 101);
  await h.flush(page);
  assert.deepEqual((await h.calls(page, 'disk_start')).map((c) => c.args.dir), ['/root', '/root/docs']);
  assert.equal(await h.text(page, '#dk-dir'), '/root/docs');
  assert.equal(await h.isHidden(page, '#dk-back'), false);
  await page.close();
});

test('history: back returns along two drill-downs; back while busy starts nothing; picking empties it', async () => {
  const ids = [1, 2, 3, 4, 5, 6].map((n) => ({ value: { jobId: 'j' + n } }));
  const { page } = await diskPage({ rules: { disk_start: ids } });
  await pickRoot(page);
  await page.click('#dk-start');
  await h.flush(page);
  await h.jobOf(page, 'disk', 'j1').done({ report: report([dir('a', 10)]) });
  await page.click('#dk-children button:has-text("进入")');
  await h.flush(page);
  await h.jobOf(page, 'disk', 'j2').done({ report: report([{ ...dir('b', 10), path: '/root/a/b' }], { root: '/root/a' }) });
  // The second drill-down through the tile.
  const box = await page.locator('#dk-treemap').boundingBox();
  await page.mouse.click(box.x + 100, box.y + 100);
  await h.flush(page);
  await h.jobOf(page, 'disk', 'j3').done({ report: report([], { root: '/root/a/b' }) });
  const dirs = async () => (await h.calls(page, 'disk_start')).map((c) => c.args.dir);
  assert.deepEqual(await dirs(), ['/root', '/root/a', '/root/a/b']);
  await page.click('#dk-back');
  await h.flush(page);
  assert.equal(await h.text(page, '#dk-dir'), '/root/a');
  assert.equal(await h.isHidden(page, '#dk-back'), false);
  await h.jobOf(page, 'disk', 'j4').done({ report: report([], { root: '/root/a' }) });
  await page.click('#dk-back');
  await h.flush(page);
  assert.deepEqual(await dirs(), ['/root', '/root/a', '/root/a/b', '/root/a', '/root']);
  assert.equal(await h.isHidden(page, '#dk-back'), true);

  // While j5 runs: the folder comes off the history, no scan starts.
  await h.jobOf(page, 'disk', 'j5').done({ report: report([dir('c', 10)]) });
  await page.click('#dk-children button:has-text("进入")');
  await h.flush(page);
  await page.click('#dk-back');
  await h.flush(page);
  assert.equal(await h.text(page, '#dk-dir'), '/root');
  assert.equal(await h.isHidden(page, '#dk-back'), true);
  assert.deepEqual((await dirs()).slice(5), ['/root/c']);

  // A pick empties the history and starts nothing.
  await h.jobOf(page, 'disk', 'j6').done({ report: report([dir('d', 10)]) });
  await page.click('#dk-children button:has-text("进入")');
  await h.flush(page);
  await pickRoot(page, '/elsewhere');
  assert.equal(await h.isHidden(page, '#dk-back'), true);
  assert.equal((await dirs()).length, 7);
  await page.close();
});

test('打开位置 opens the row or the file; a refusal goes to the message box', async () => {
  const { page, dialogs } = await diskPage({ rules: { open_path: [{ value: { ok: true } }, { error: '打开失败: gone' }] } });
  await scanned(page, report([dir('a', 10)], { largest: [{ path: '/root/a/f', name: 'f', size: 10 }] }));
  await page.click('#dk-children button[data-act="open"]');
  await page.click('#dk-largest button');
  await h.flush(page);
  assert.deepEqual((await h.calls(page, 'open_path')).map((c) => c.args), [{ path: '/root/a' }, { path: '/root/a/f' }]);
  assert.deepEqual(dialogs, [{ type: 'alert', message: '打开失败: gone' }]);
  await page.close();
});

test('the treemap is drawn again at the new width when the window is resized', async () => {
  const { page } = await diskPage();
  await scanned(page, report([dir('a', 10)]));
  assert.deepEqual(rects(await paint(page)), [[8, 8, 782, 342, 'hsl(351 62% 36%)']]);
  await page.evaluate(() => { document.getElementById('dk-treemap').style.width = '602px'; });
  await page.setViewportSize({ width: 1000, height: 740 });
  await page.waitForFunction(() => window.__paint.length > 0);
  assert.deepEqual(rects(await paint(page)), [[8, 8, 582, 342, 'hsl(351 62% 36%)']]);
  await page.close();
});

// A wide folder as the native side lists it: 20,000 children, largest
// first, every third one a folder; made in the page, as the report is.
const WIDE = `(n) => Array.from({ length: n }, (_, i) => ({
  path: '/root/wide/' + 'child-' + String(i).padStart(5, '0') + '-' + 'x'.repeat(60),
  name: 'child-' + String(i).padStart(5, '0') + '-' + 'x'.repeat(60),
  isDir: i % 3 === 0, size: (n - i) * 1000, files: i * 7,
}))`;

// What the page holds of the child rows: for each, its index and what it shows.
const childRows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#dk-children .dk-row'), (r) => {
  const open = r.querySelector('button[data-act="open"]');
  return {
    i: Number(open.dataset.i),
    name: r.querySelector('.name').textContent,
    tip: r.querySelector('.name').title,
    // A percentage, to the precision the page keeps it.
    bar: Math.round(parseFloat(r.querySelector('.bar-fill').style.width) * 1000) / 1000,
    size: r.querySelector('.sz').textContent,
    files: r.querySelector('.files').textContent,
    buttons: Array.from(r.querySelectorAll('button')).filter((b) => !b.classList.contains('hidden')).map((b) => b.textContent),
    openName: open.getAttribute('aria-label'),
  };
}));

// Row i as the view must show it.
function wideRow(i, n) {
  const name = 'child-' + String(i).padStart(5, '0') + '-' + 'x'.repeat(60);
  const dirRow = i % 3 === 0;
  const size = (n - i) * 1000;
  return {
    i,
    name: (dirRow ? '📁 ' : '📄 ') + name,
    tip: '/root/wide/' + name,
    bar: Math.round(Math.max(size / (n * 1000) * 100, 0.5) * 1000) / 1000,
    size: size < 1024 ? size + ' B' : size < 1048576 ? (size / 1024).toFixed(1) + ' KB' : (size / 1048576).toFixed(2) + ' MB',
    files: (i * 7).toLocaleString('en-US') + ' 文件',
    buttons: dirRow ? ['打开位置', '进入 ↘'] : ['打开位置'],
    openName: '打开位置：/root/wide/' + name,
  };
}

const scrollMain = (page, where) => page.evaluate(async (w) => {
  const main = document.querySelector('main');
  const list = document.getElementById('dk-children');
  const top = list.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
  main.scrollTop = w === 'end' ? main.scrollHeight : top + w * list.offsetHeight;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
}, where);

test('20,000 children: a screenful of rows, each as a row should be wherever it stands; open, drill-down and back from far down', async () => {
  const n = 20000;
  // Every scan is answered as j1.
  const { page, errors } = await diskPage({ rules: { open_path: [{ value: { ok: true } }] } });
  await pickRoot(page, '/root/wide');
  await startScan(page);
  // Spread into one call, a million children are past what the program's
  // engine takes as arguments; here any such call with more than a few
  // arguments throws instead.
  await page.evaluate(() => {
    for (const name of ['max', 'min']) {
      const original = Math[name];
      Math[name] = (...args) => {
        if (args.length > 16) throw new RangeError('Math.' + name + ' of ' + args.length + ' arguments');
        return original(...args);
      };
    }
  });
  const emitWide = (id) => page.evaluate(([make, count, jobId]) => {
    const children = new Function('return ' + make)()(count);
    window.__fake.emit('disk-done', {
      jobId, cancelled: false, report: { root: '/root/wide', totalSize: 1, totalFiles: count, children, largest: [] },
    });
  }, [WIDE, n, id]);
  await emitWide('j1');
  const geometry = () => page.evaluate(() => {
    const rows = document.querySelectorAll('#dk-children .dk-row');
    return { rows: rows.length, pitch: rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top,
      height: document.getElementById('dk-children').offsetHeight };
  });
  const g = await geometry();
  assert.ok(g.rows > 5 && g.rows < 100, `${g.rows} rows in the page`);
  assert.ok(Math.abs(g.height - n * g.pitch) < 3, `the list ${g.height}px high for ${n} rows of ${g.pitch}`);
  const first = await childRows(page);
  assert.deepEqual(first.slice(0, 3), [0, 1, 2].map((i) => wideRow(i, n)));

  // In the middle and at the end: the rows drawn are a run in list order,
  // each showing its own child.
  for (const where of [0.5, 'end']) {
    await scrollMain(page, where);
    const rows = await childRows(page);
    assert.ok(rows.length < 100, `${rows.length} rows at ${where}`);
    assert.deepEqual(rows, rows.map((r, k) => wideRow(rows[0].i + k, n)), String(where));
    if (where === 'end') assert.equal(rows[rows.length - 1].i, n - 1);
  }

  // Far down: open a file row's place, then drill into a folder row.
  const far = (await childRows(page)).filter((r) => r.i > 19000);
  const fileRow = far.find((r) => r.i % 3 !== 0);
  const dirRow = far.find((r) => r.i % 3 === 0);
  await page.click(`#dk-children button[data-act="open"][data-i="${fileRow.i}"]`);
  await h.flush(page);
  assert.deepEqual((await h.calls(page, 'open_path')).map((c) => c.args.path), [wideRow(fileRow.i, n).tip]);
  await page.click(`#dk-children button[data-act="enter"][data-i="${dirRow.i}"]`);
  await h.flush(page);
  assert.deepEqual((await h.calls(page, 'disk_start')).map((c) => c.args.dir), ['/root/wide', wideRow(dirRow.i, n).tip]);
  const inner = { path: wideRow(dirRow.i, n).tip + '/only', name: 'only', isDir: false, size: 5, files: 1 };
  await h.jobOf(page, 'disk', 'j1').done({ report: report([inner], { root: wideRow(dirRow.i, n).tip }) });
  assert.deepEqual((await childRows(page)).map((r) => [r.i, r.name, r.bar]), [[0, '📄 only', 100]]);

  // Back: the wide folder's rows again, from its first.
  await page.click('#dk-back');
  await h.flush(page);
  assert.deepEqual((await h.calls(page, 'disk_start')).map((c) => c.args.dir).pop(), '/root/wide');
  await emitWide('j1');
  await scrollMain(page, 0);
  assert.deepEqual((await childRows(page)).slice(0, 2), [0, 1].map((i) => wideRow(i, n)));
  assert.equal(await h.isHidden(page, '#dk-back'), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a folder of many tiny entries: the treemap paints only what shows, leaves no hole where they lie, and a tiny tile is still hovered', async () => {
  // One folder holds most of the space; 20,000 files of a byte share the rest.
  const children = [dir('big', 3e6, 10)];
  for (let i = 0; i < 20000; i++) children.push(file('tiny' + i, 1));
  const { page } = await diskPage();
  await scanned(page, report(children));
  const painted = rects(await paint(page));
  assert.ok(painted.length < 3000, `${painted.length} fills for ${children.length} tiles`);

  // Right of the big folder's tile, the tiny files' tiles fill the rest:
  // every pixel there shows their colour, hsl(197 20% 15%), but for the
  // partly covered ones along its edges.
  const [[x, y, w, hh]] = painted;
  const region = [Math.ceil(x + w + 2) + 1, 9, 791, 351];
  const off = await page.evaluate(([x0, y0, x1, y1]) => {
    const px = document.getElementById('dk-treemap').getContext('2d').getImageData(x0, y0, x1 - x0, y1 - y0).data;
    let count = 0;
    for (let i = 0; i < px.length; i += 4) {
      const d = Math.max(Math.abs(px[i] - 31), Math.abs(px[i + 1] - 42), Math.abs(px[i + 2] - 46), 255 - px[i + 3]);
      if (d > 8) count++;
    }
    return count / (px.length / 4);
  }, region);
  assert.ok(region[2] - region[0] >= 3, `the region ${region}`);
  assert.ok(off < 0.01, `${(off * 100).toFixed(2)}% of the tiny tiles' pixels show another colour`);
  assert.deepEqual([x, y, hh], [8, 8, 342]);

  // The pointer over the tiny tiles names one of them.
  const box = await page.locator('#dk-treemap').boundingBox();
  await page.mouse.move(box.x + 1 + (region[0] + region[2]) / 2, box.y + 1 + 180);
  assert.match(await page.evaluate(() => document.getElementById('dk-treemap').title), /^📄 tiny\d+（1 B）\n\/root\/tiny\d+$/);
  await page.close();
});

test('a report drawn while its view is hidden is drawn again at the canvas\'s size once shown, and not again for a switch away and back', async () => {
  const { page } = await diskPage();
  await pickRoot(page);
  const job = await startScan(page);
  await recordCanvas(page, 800);
  await page.evaluate(() => { document.getElementById('dk-treemap').style.width = ''; });
  await page.click('.nav-item[data-view="home"]');
  await job.done({ report: report([dir('a', 10)]) });
  await paint(page);
  await page.click('.nav-item[data-view="disk"]');
  await page.waitForFunction(() => window.__paint.length > 0);
  const seen = await page.evaluate(() => {
    const c = document.getElementById('dk-treemap');
    return { bitmap: c.width, box: Math.round(c.clientWidth * (window.devicePixelRatio || 1)) };
  });
  assert.equal(seen.bitmap, seen.box);
  assert.notEqual(seen.box, 800);
  const width = await page.evaluate(() => document.getElementById('dk-treemap').clientWidth);
  assert.deepEqual(rects(await paint(page)), [[8, 8, width - 18, 342, 'hsl(351 62% 36%)']]);
  // Switched away and back, the canvas keeps its drawing: a canvas without
  // a box is not laid out for the width it does not have.
  await page.click('.nav-item[data-view="home"]');
  await h.nextFrame(page);
  await page.click('.nav-item[data-view="disk"]');
  await h.nextFrame(page);
  await h.nextFrame(page);
  assert.deepEqual(await paint(page), []);
  await page.close();
});
