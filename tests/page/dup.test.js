'use strict';
// The duplicate finder view: its start arguments, the progress bar, the group
// cards with their ticks, and moving the ticked copies to the trash.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const MB = 1024 * 1024;
const file = (path, size) => ({ path, name: path.split('/').pop(), size, modified: 1700000000 });
const GROUPS = [
  { hash: '0123456789abcdef'.repeat(4), size: 10 * MB, files: [file('/s/a.mp4', 10 * MB), file('/s/b.mp4', 10 * MB), file('/s/c.mp4', 10 * MB)] },
  { hash: 'fedcba9876543210'.repeat(4), size: 1024, files: [file('/s/x.txt', 1024), file('/s/y.txt', 1024)] },
];

const dupPage = (opts = {}) => h.openView(browser, 'dup', {
  setup: { rules: { dup_start: [{ value: { jobId: 'j1' } }], ...(opts.rules || {}) } },
  dialogs: opts.dialogs,
});
const pickRoot = (page) => h.pickFolder(page, '#dp-pick-dir', '#dp-dir');
const startScan = (page) => h.startJob(page, { button: '#dp-start', cmd: 'dup_start' });
const pct = (page) => page.evaluate(() => document.getElementById('dp-bar').style.getPropertyValue('--pct'));

async function scanned(page, groups) {
  await pickRoot(page);
  const job = await startScan(page);
  await job.done({ groups });
}

test('no folder: the prompt, and nothing is sent', async () => {
  const { page } = await dupPage();
  await page.click('#dp-start');
  assert.equal(await h.text(page, '#dp-summary'), '请先选择扫描目录');
  assert.deepEqual(await h.calls(page, 'dup_start'), []);
  await page.close();
});

test('start arguments follow the size field and the hidden box', async () => {
  const cases = [
    ['', false, 0, true],
    ['0.5', false, 0.5, true],
    ['-2', true, -2, false],
    ['3', true, 3, false],
  ];
  for (const [min, hidden, wantMin, wantSkip] of cases) {
    const { page } = await dupPage();
    await pickRoot(page);
    await page.fill('#dp-min', min);
    if (hidden) await page.check('#dp-hidden');
    await page.click('#dp-start');
    assert.deepEqual((await h.calls(page, 'dup_start')).map((c) => c.args),
      [{ dir: '/root', minSizeMb: wantMin, skipHidden: wantSkip }], `min ${JSON.stringify(min)} hidden ${hidden}`);
    await page.close();
  }
});

test('progress: percentage on the bar and the phase wording', async () => {
  const { page } = await dupPage();
  await pickRoot(page);
  const job = await startScan(page);
  const cases = [
    [{ phase: 'collect', done: 128, total: 0, current: 'a.jpg' }, '0%', '遍历文件 128 · a.jpg'],
    [{ phase: 'partial', done: 64, total: 300, current: 'b.mp4' }, '21%', '头部比对 64 / 300 · b.mp4'],
    [{ phase: 'full', done: 1, total: 8, current: 'c' }, '13%', '全量哈希 1 / 8 · c'],
    [{ phase: 'full', done: 7, total: 40, current: 'd' }, '18%', '全量哈希 7 / 40 · d'],
    [{ phase: 'other', done: 5, total: 5, current: 'e' }, '100%', 'other 5 / 5 · e'],
  ];
  for (const [p, want, line] of cases) {
    await job.progress(p);
    // The text at once, the bar with the next frame.
    assert.equal(await h.text(page, '#dp-progress-text'), line);
    await h.nextFrame(page);
    assert.equal(await pct(page), want, line);
  }
  await job.done({ groups: [] });
  assert.equal(await pct(page), '0%');
  assert.equal(await h.text(page, '#dp-summary'), '发现 0 组重复，可释放约 0 B');
  assert.equal(await h.isHidden(page, '#dp-action'), true);
  await page.close();
});

test('cards: first file kept, others ticked, the summaries count the ticks', async () => {
  const { page } = await dupPage();
  await scanned(page, GROUPS);
  assert.equal(await h.text(page, '#dp-summary'), '发现 2 组重复，可释放约 20.00 MB');
  assert.equal(await h.isHidden(page, '#dp-action'), false);
  const heads = await page.evaluate(() => Array.from(document.querySelectorAll('.dup-head'))
    .map((d) => Array.from(d.children).map((c) => c.textContent)));
  assert.deepEqual(heads, [
    ['10.00 MB', '× 3 份相同内容', '0123456789abcdef…'],
    ['1.0 KB', '× 2 份相同内容', 'fedcba9876543210…'],
  ]);
  const rows = () => page.evaluate(() => Array.from(document.querySelectorAll('.dup-file')).map((r) => ({
    ticked: r.querySelector('input').checked,
    keep: r.querySelectorAll('.keep').length,
    last: r.lastElementChild.className,
  })));
  assert.deepEqual((await rows()).map((r) => [r.ticked, r.keep]),
    [[false, 1], [true, 0], [true, 0], [false, 1], [true, 0]]);
  assert.equal(await h.text(page, '#dp-action-hint'), '已选 3 个，将释放约 20.00 MB（移入废纸篓可恢复）');

  // "保留" follows the box wherever the row stands.
  const boxes = page.locator('.dup-file input');
  await boxes.nth(0).check();
  await boxes.nth(1).uncheck();
  const after = await rows();
  assert.deepEqual(after.slice(0, 2).map((r) => [r.ticked, r.keep, r.last]),
    [[true, 0, 'meta'], [false, 1, 'keep']]);
  assert.equal(await h.text(page, '#dp-action-hint'), '已选 3 个，将释放约 20.00 MB（移入废纸篓可恢复）');

  await boxes.nth(2).uncheck();
  await boxes.nth(4).uncheck();
  await boxes.nth(0).uncheck();
  assert.equal(await h.text(page, '#dp-action-hint'), '勾选要清理的冗余副本（每组默认保留第一份）');
  await page.close();
});

test('trash: confirmation, ticked paths in page order, the result box, then a rescan', async () => {
  const { page, dialogs } = await dupPage({
    rules: { trash_paths: [{ value: { ok: 2, failed: [{ path: '/s/c.mp4', reason: '无法移入废纸篓' }, { path: '/s/y.txt', reason: 'other' }] } }] },
  });
  await scanned(page, GROUPS);
  const boxes = page.locator('.dup-file input');
  await boxes.nth(3).check();
  await page.click('#dp-trash');
  await h.waitText(page, '#dp-summary', '');
  assert.deepEqual((await h.calls(page, 'trash_paths')).map((c) => c.args),
    [{ paths: ['/s/b.mp4', '/s/c.mp4', '/s/x.txt', '/s/y.txt'] }]);
  await page.waitForFunction(() => document.getElementById('dp-start').disabled);
  assert.deepEqual(dialogs, [
    { type: 'confirm', message: '将 4 个文件移入废纸篓？（可在废纸篓恢复）' },
    { type: 'alert', message: '已移入废纸篓 2 个，失败 2：无法移入废纸篓' },
  ]);
  const starts = (await h.calls(page, 'dup_start')).map((c) => c.args);
  assert.equal(starts.length, 2);
  assert.deepEqual(starts[1], starts[0]);
  assert.equal(await page.locator('.dup-group').count(), 0);
  await page.close();
});

test('trash: nothing moved still rescans; declined or nothing ticked sends nothing', async () => {
  const { page, dialogs } = await dupPage({
    rules: { trash_paths: [{ value: { ok: 0, failed: [] } }] },
    dialogs: (type, msg) => type !== 'confirm' || !msg.startsWith('将 1 '),
  });
  await scanned(page, GROUPS.slice(1));
  // One ticked file, declined.
  await page.click('#dp-trash');
  await h.flush(page);
  assert.deepEqual(await h.calls(page, 'trash_paths'), []);
  // Nothing ticked: not even a question.
  await page.locator('.dup-file input').nth(1).uncheck();
  await page.click('#dp-trash');
  assert.equal(dialogs.length, 1);
  // Two ticked, accepted, nothing moved: the scan runs again anyway.
  await page.locator('.dup-file input').nth(0).check();
  await page.locator('.dup-file input').nth(1).check();
  await page.click('#dp-trash');
  await page.waitForFunction(() => document.getElementById('dp-start').disabled);
  assert.equal(dialogs.at(-1).message, '已移入废纸篓 0 个');
  assert.equal((await h.calls(page, 'dup_start')).length, 2);
  await page.close();
});

test('trash rejected as a whole: its text in a message box, no rescan', async () => {
  const { page, dialogs } = await dupPage({ rules: { trash_paths: [{ error: '任务失败: task 3 panicked' }] } });
  await scanned(page, GROUPS);
  await page.click('#dp-trash');
  await h.until(() => dialogs.length === 2);
  await h.flush(page);
  assert.equal(await page.locator('.dup-group').count(), 2);
  assert.equal(dialogs.at(-1).message, '任务失败: task 3 panicked');
  assert.equal((await h.calls(page, 'dup_start')).length, 1);
  await page.close();
});
