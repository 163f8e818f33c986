'use strict';
// The similar images view: its start arguments (the threshold above all), the
// progress and summary lines, the group cards with their ticks and keep marks,
// and moving the ticked pictures to the trash.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const image = (path, size, distance) => ({ path, name: path.split('/').pop(), size, modified: 1700000000, distance });
const GROUPS = [
  { images: [image('/p/a.jpg', 2 * 1024 * 1024, 0), image('/p/B.png', 1024, 0), image('/p/c <b>.jpg', 500, 9)] },
  { images: [image('/p/x.gif', 20480, 0), image('/p/sub/y.gif', 20480, 3)] },
];

const similarPage = (opts = {}) => h.openView(browser, 'similar', {
  setup: { rules: { similar_start: [{ value: { jobId: 'j1' } }], ...(opts.rules || {}) } },
  dialogs: opts.dialogs,
});
const pickRoot = (page) => h.pickFolder(page, '#sm-pick-dir', '#sm-dir');
const startScan = (page) => h.startJob(page, { button: '#sm-start', cmd: 'similar_start' });

async function scanned(page, groups) {
  await pickRoot(page);
  const job = await startScan(page);
  await job.done({ report: { groups, scanned: 9, failed: 1, truncated: false } });
  return job;
}

const rows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#sm-groups .dup-file')).map((r) => ({
  path: r.dataset.path,
  ticked: r.querySelector('input').checked,
  keep: r.querySelectorAll('.keep').length,
  last: r.lastElementChild.className,
})));

test('no folder: the prompt, and nothing is sent', async () => {
  const { page } = await similarPage();
  await page.click('#sm-start');
  assert.equal(await h.text(page, '#sm-status'), '请先选择目录');
  assert.deepEqual(await h.calls(page, 'similar_start'), []);
  await page.close();
});

test('the threshold: 0 kept, 10 only for an empty field, anything else as typed', async () => {
  const cases = [
    ['0', false, 0, true],
    ['', false, 10, true],
    ['10', true, 10, false],
    ['64', false, 64, true],
    ['65', false, 65, true],
    ['100', true, 100, false],
    ['7.5', false, 7.5, true],
    ['-1', false, -1, true],
  ];
  for (const [typed, hidden, want, wantSkip] of cases) {
    const { page } = await similarPage();
    await pickRoot(page);
    await page.fill('#sm-threshold', typed);
    if (hidden) await page.check('#sm-hidden');
    await page.click('#sm-start');
    assert.deepEqual((await h.calls(page, 'similar_start')).map((c) => c.args),
      [{ dir: '/root', threshold: want, skipHidden: wantSkip }], `typed ${JSON.stringify(typed)}`);
    await page.close();
  }
});

test('a refused start shows its text and leaves the view idle', async () => {
  const refusal = 'invalid args `threshold` for command `similar_start`: invalid value: integer `-1`, expected u32';
  const { page } = await similarPage({ rules: { similar_start: [{ error: refusal }] } });
  await pickRoot(page);
  await page.fill('#sm-threshold', '-1');
  await page.click('#sm-start');
  await h.waitText(page, '#sm-status', refusal);
  assert.equal(await page.isDisabled('#sm-start'), false);
  assert.equal(await h.isHidden(page, '#sm-progress'), true);
  await page.close();
});

test('progress and summary lines; a null report counts as nothing found', async () => {
  const { page } = await similarPage();
  await pickRoot(page);
  const job = await startScan(page);
  assert.equal(await h.isHidden(page, '#sm-progress'), false);
  assert.equal(await h.isHidden(page, '#sm-cancel'), false);
  await job.progress({ phase: 'decode', done: 0, total: 40, current: '' });
  assert.equal(await h.text(page, '#sm-status'), '[decode] 0/40 ');
  await job.progress({ phase: 'decode', done: 16, total: 40, current: 'IMG_0001.JPG' });
  assert.equal(await h.text(page, '#sm-status'), '[decode] 16/40 IMG_0001.JPG');
  await job.done({ report: null });
  assert.equal(await h.text(page, '#sm-status'), '扫描 0 张图（解析失败 0），相似组 0 个');
  assert.equal(await h.isHidden(page, '#sm-progress'), true);
  assert.equal(await h.isHidden(page, '#sm-action'), true);
  assert.equal(await page.isDisabled('#sm-start'), false);
  await page.close();
});

test('a failed or cancelled scan shows its line and no cards', async () => {
  const { page } = await similarPage();
  const first = await scanned(page, GROUPS);
  assert.equal(await page.locator('.dup-group').count(), 2);
  const second = await h.startJob(page, { button: '#sm-start', cmd: 'similar_start', id: 'j2' });
  // The old cards go as the new scan starts.
  assert.equal(await page.locator('.dup-group').count(), 0);
  assert.equal(await h.isHidden(page, '#sm-action'), true);
  await first.failed('an event of a job the view no longer follows');
  assert.equal(await page.isDisabled('#sm-start'), true);
  await second.failed('不是目录: /root');
  assert.equal(await h.text(page, '#sm-status'), '查找失败：不是目录: /root');
  assert.equal(await page.isDisabled('#sm-start'), false);

  const third = await h.startJob(page, { button: '#sm-start', cmd: 'similar_start', id: 'j3' });
  await third.done({ cancelled: true, report: null });
  assert.equal(await h.text(page, '#sm-status'), '已取消');
  assert.equal(await page.locator('.dup-group').count(), 0);
  await page.close();
});

test('cards: the first picture kept, the others ticked; the keep mark follows the tick', async () => {
  const { page } = await similarPage();
  await scanned(page, GROUPS);
  assert.equal(await h.text(page, '#sm-status'), '扫描 9 张图（解析失败 1），相似组 2 个');
  assert.equal(await h.isHidden(page, '#sm-action'), false);
  const heads = await page.evaluate(() => Array.from(document.querySelectorAll('#sm-groups .dup-head'))
    .map((d) => Array.from(d.children).map((c) => [c.className, c.textContent])));
  assert.deepEqual(heads, [
    [['', '相似组 · 3 张'], ['dim', '默认保留第一张']],
    [['', '相似组 · 2 张'], ['dim', '默认保留第一张']],
  ]);
  const shown = await page.evaluate(() => Array.from(document.querySelectorAll('#sm-groups .dup-file'))
    .map((r) => [r.querySelector('.p').textContent, r.querySelector('.p').title, r.querySelector('.meta').textContent]));
  assert.deepEqual(shown, [
    ['a.jpg', '/p/a.jpg', '2.00 MB · d0'],
    ['B.png', '/p/B.png', '1.0 KB · d0'],
    ['c <b>.jpg', '/p/c <b>.jpg', '500 B · d9'],
    ['x.gif', '/p/x.gif', '20.0 KB · d0'],
    ['y.gif', '/p/sub/y.gif', '20.0 KB · d3'],
  ]);
  assert.equal(await page.locator('#sm-groups b').count(), 0);
  assert.deepEqual((await rows(page)).map((r) => [r.ticked, r.keep]),
    [[false, 1], [true, 0], [true, 0], [false, 1], [true, 0]]);
  assert.equal(await h.text(page, '#sm-action-hint'), '已选 3 张冗余图片');

  const boxes = page.locator('#sm-groups .dup-file input');
  await boxes.nth(2).uncheck();
  await boxes.nth(0).check();
  assert.deepEqual((await rows(page)).slice(0, 3).map((r) => [r.ticked, r.keep, r.last]),
    [[true, 0, 'meta'], [true, 0, 'meta'], [false, 1, 'keep']]);
  assert.equal(await h.text(page, '#sm-action-hint'), '已选 3 张冗余图片');
  // Every picture of a card may be ticked.
  await boxes.nth(2).check();
  assert.equal(await h.text(page, '#sm-action-hint'), '已选 4 张冗余图片');
  for (const i of [0, 1, 2, 4]) await boxes.nth(i).uncheck();
  assert.equal(await h.text(page, '#sm-action-hint'), '勾选要清理的相似图（每组默认保留第一张）');
  assert.deepEqual((await rows(page)).map((r) => r.keep), [1, 1, 1, 1, 1]);
  await page.close();
});

test('trash: confirmation, ticked paths in page order, the number moved, then a rescan', async () => {
  const { page, dialogs } = await similarPage({
    rules: { trash_paths: [{ value: { ok: 2, failed: [{ path: '/p/c <b>.jpg', reason: '无法移入废纸篓' }] } }] },
  });
  await scanned(page, GROUPS);
  await page.locator('#sm-groups .dup-file input').nth(0).check();
  await page.click('#sm-trash');
  await page.waitForFunction(() => document.getElementById('sm-start').disabled);
  assert.deepEqual((await h.calls(page, 'trash_paths')).map((c) => c.args),
    [{ paths: ['/p/a.jpg', '/p/B.png', '/p/c <b>.jpg', '/p/sub/y.gif'] }]);
  // The failures are not shown.
  assert.deepEqual(dialogs, [
    { type: 'confirm', message: '将 4 张图片移入废纸篓？（可恢复）' },
    { type: 'alert', message: '已移入废纸篓 2 个' },
  ]);
  const starts = (await h.calls(page, 'similar_start')).map((c) => c.args);
  assert.equal(starts.length, 2);
  assert.deepEqual(starts[1], starts[0]);
  assert.equal(await page.locator('.dup-group').count(), 0);
  await page.close();
});

test('trash: declined or nothing ticked sends nothing; a rejection is shown, no rescan', async () => {
  const { page, dialogs } = await similarPage({
    rules: { trash_paths: [{ error: '任务失败: task 4 panicked' }] },
    dialogs: (type, msg) => type !== 'confirm' || !msg.startsWith('将 2 '),
  });
  await scanned(page, GROUPS);
  await page.locator('#sm-groups .dup-file input').nth(1).uncheck();
  // Two ticked: declined.
  await page.click('#sm-trash');
  await h.flush(page);
  assert.deepEqual(await h.calls(page, 'trash_paths'), []);
  for (const i of [2, 4]) await page.locator('#sm-groups .dup-file input').nth(i).uncheck();
  await page.click('#sm-trash');
  assert.equal(dialogs.length, 1);
  await page.locator('#sm-groups .dup-file input').nth(4).check();
  await page.click('#sm-trash');
  await h.until(() => dialogs.length === 3);
  await h.flush(page);
  assert.equal(dialogs.at(-1).message, '任务失败: task 4 panicked');
  assert.equal((await h.calls(page, 'similar_start')).length, 1);
  assert.equal(await page.locator('.dup-group').count(), 2);
  await page.close();
});
