'use strict';
// The folder comparison view: its guard and start arguments, the busy state
// and the status line, the summary with the three tables, and a cancel or a
// failure that leaves the last result on display.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const entry = (path, size, isDir = false) => ({ path, name: path.split('/').pop(), isDir, size });
const REPORT = {
  left: '/l', right: '/r',
  onlyLeft: [entry('docs/a <b>.txt', 2048), entry('docs', 0, true)],
  onlyRight: [entry('new', 0, true)],
  changed: [entry('big.iso', 3 * 1024 * 1024), entry('x/y', 5)],
  identicalFiles: 40,
  comparedFiles: 42,
};

const diffPage = () => h.openView(browser, 'diff', {
  setup: { tree: { '/root': { dirs: ['l', 'r'] }, '/root/l': {}, '/root/r': {} } },
});
const pickLeft = (page, folder) => h.pickFolder(page, '#df-pick-left', '#df-left', folder);
const pickRight = (page, folder) => h.pickFolder(page, '#df-pick-right', '#df-right', folder);
const startDiff = (page, id) => h.startJob(page, { button: '#df-start', cmd: 'diff_start', id });

// Each table's rows as lists of cell texts; a path cell also gives its
// tooltip and a size cell its class.
const rows = (page, table) => page.evaluate((t) => Array.from(document.querySelectorAll(`#${t} tbody tr`))
  .map((tr) => Array.from(tr.cells).map((td) => (td.classList.contains('path-cell') ? `${td.textContent}|${td.title}`
    : td.classList.contains('dim') ? `${td.textContent}(dim)` : td.textContent))), table);

const busy = (page) => page.evaluate(() => ({
  start: document.getElementById('df-start').disabled,
  cancel: !document.getElementById('df-cancel').classList.contains('hidden'),
  progress: !document.getElementById('df-progress').classList.contains('hidden'),
}));

test('both folders must be picked before anything is sent', async () => {
  const { page } = await diffPage();
  await page.click('#df-start');
  assert.equal(await h.text(page, '#df-status'), '请先选择左右两个目录');
  await pickLeft(page, '/root/l');
  await page.click('#df-start');
  assert.equal(await h.text(page, '#df-status'), '请先选择左右两个目录');
  assert.equal(await h.text(page, '#df-right'), '未选择');
  assert.deepEqual(await h.calls(page, 'diff_start'), []);
  await page.close();
});

test('start arguments: both picks and the content box; one folder may be picked twice', async () => {
  for (const [left, right, content] of [['/root/l', '/root/r', true], ['/root', '/root', false]]) {
    const { page } = await diffPage();
    await pickLeft(page, left);
    await pickRight(page, right);
    if (!content) await page.uncheck('#df-content');
    await startDiff(page);
    assert.deepEqual((await h.calls(page, 'diff_start')).map((c) => c.args), [{ left, right, compareContent: content }]);
    await page.close();
  }
});

test('busy, progress wording, then the summary and the three tables in the order received', async () => {
  const { page } = await diffPage();
  await pickLeft(page, '/root/l');
  await pickRight(page, '/root/r');
  const job = await startDiff(page);
  assert.deepEqual(await busy(page), { start: true, cancel: true, progress: true });
  await job.progress({ done: 512, current: 'docs/a.txt' });
  assert.equal(await h.text(page, '#df-status'), '已遍历 512 项 · docs/a.txt');
  // Another job's events are not this view's.
  await h.emit(page, 'diff-progress', { jobId: 'j9', done: 1024, current: 'x' });
  assert.equal(await h.text(page, '#df-status'), '已遍历 512 项 · docs/a.txt');
  await job.done({ report: REPORT });
  assert.deepEqual(await busy(page), { start: false, cancel: false, progress: false });
  // Ending busy empties the status line.
  assert.equal(await h.text(page, '#df-status'), '');
  assert.equal(await h.isHidden(page, '#df-panel'), false);
  assert.equal(await h.text(page, '#df-summary'), '仅左侧 2 · 仅右侧 1 · 内容不同 2 · 完全一致 40（共比对 42 个文件）');
  assert.deepEqual(await rows(page, 'df-only-left'), [
    ['📄 ', 'docs/a <b>.txt|docs/a <b>.txt', '2.0 KB(dim)'],
    ['📁 ', 'docs|docs', '0 B(dim)'],
  ]);
  assert.deepEqual(await rows(page, 'df-only-right'), [['📁 ', 'new|new', '0 B(dim)']]);
  assert.deepEqual(await rows(page, 'df-changed'), [['big.iso|big.iso', '3.00 MB(dim)'], ['x/y|x/y', '5 B(dim)']]);
  await page.close();
});

test('two identical folders: empty tables under a summary of zeros', async () => {
  const { page } = await diffPage();
  await pickLeft(page);
  await pickRight(page);
  const job = await startDiff(page);
  await job.done({ report: { ...REPORT, onlyLeft: [], onlyRight: [], changed: [], identicalFiles: 7, comparedFiles: 7 } });
  assert.equal(await h.text(page, '#df-summary'), '仅左侧 0 · 仅右侧 0 · 内容不同 0 · 完全一致 7（共比对 7 个文件）');
  for (const t of ['df-only-left', 'df-only-right', 'df-changed']) assert.deepEqual(await rows(page, t), [], t);
  await page.close();
});

test('a new comparison keeps the last result until it ends; a cancel or a failure keeps it for good', async () => {
  const { page } = await diffPage();
  await pickLeft(page, '/root/l');
  await pickRight(page, '/root/r');
  await (await startDiff(page, 'j1')).done({ report: REPORT });
  const shown = async () => [await h.text(page, '#df-summary'), await rows(page, 'df-only-left')];
  const before = await shown();

  const second = await startDiff(page, 'j2');
  assert.deepEqual(await shown(), before);
  await page.click('#df-cancel');
  assert.deepEqual((await h.calls(page, 'diff_cancel')).map((c) => c.args), [{ jobId: 'j2' }]);
  // Still busy until the job says it ended.
  assert.deepEqual(await busy(page), { start: true, cancel: true, progress: true });
  await second.done({ cancelled: true, report: null });
  assert.equal(await h.text(page, '#df-status'), '已取消');
  assert.deepEqual(await busy(page), { start: false, cancel: false, progress: false });
  assert.deepEqual(await shown(), before);

  await (await startDiff(page, 'j3')).failed('左侧不是目录: /root/l');
  assert.equal(await h.text(page, '#df-status'), '对比失败：左侧不是目录: /root/l');
  assert.deepEqual(await shown(), before);

  // A refused start: its text, no job followed.
  await page.evaluate(() => { window.__fake.rules.diff_start = [{ error: '右侧不是目录: /root/r' }]; });
  await page.click('#df-start');
  await h.waitText(page, '#df-status', '右侧不是目录: /root/r');
  assert.deepEqual(await busy(page), { start: false, cancel: false, progress: false });
  assert.deepEqual(await shown(), before);
  await page.close();
});
