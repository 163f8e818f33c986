'use strict';
// The junk clean-up view: its start arguments, the refusal of an empty group
// list, progress, the summary with its skip notes, the table, and moving the
// ticked files to the trash with the failure box.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const ALL = ['macos', 'windows', 'temp', 'dump'];
const item = (path, group, size) => ({ path, name: path.split('/').pop(), size, group, pattern: '*' });
const ITEMS = [
  item('/r/big.dmp', 'dump', 2048),
  item('/r/<img src=x onerror="window.__hit=1">.tmp', 'temp', 1024),
  item('/r/.DS_Store', 'macos', 10),
];
const report = (items, skips = {}) => ({
  items,
  count: items.length,
  totalBytes: items.reduce((n, i) => n + i.size, 0),
  skippedOwned: 0,
  skippedAge: 0,
  skippedProtected: 0,
  scanned: 100,
  ...skips,
});

const junkPage = (opts = {}) => h.openView(browser, 'junk', {
  setup: { rules: { junk_start: [{ value: { jobId: 'j1' } }], ...(opts.rules || {}) } },
  dialogs: opts.dialogs,
});
const pickRoot = (page) => h.pickFolder(page, '#jk-pick-dir', '#jk-dir');
const startScan = (page, id = 'j1') => h.startJob(page, { button: '#jk-start', cmd: 'junk_start', id });
const rows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#jk-table tbody tr')).map((r) => ({
  ticked: r.querySelector('input').checked,
  cells: Array.from(r.cells).slice(1).map((c) => c.textContent),
  chip: r.cells[1].firstElementChild.className,
  title: r.cells[2].title,
  pathCell: r.cells[2].className,
  sizeCell: r.cells[3].className,
})));

async function scanned(page, items) {
  await pickRoot(page);
  const job = await startScan(page);
  await job.done({ report: report(items) });
}

test('no folder: the prompt, and nothing is sent', async () => {
  const { page } = await junkPage();
  await page.click('#jk-start');
  assert.equal(await h.text(page, '#jk-summary'), '请先选择目录');
  assert.deepEqual(await h.calls(page, 'junk_start'), []);
  await page.close();
});

test('start arguments follow the ticked groups and the age field', async () => {
  const cases = [
    [[], null, ALL, 7],
    [['windows', 'dump'], '', ['macos', 'temp'], 0],
    [['macos'], '0', ['windows', 'temp', 'dump'], 0],
    [[], '400', ALL, 400],
    [[], '2.5', ALL, 2.5],
    [[], '-3', ALL, -3],
  ];
  for (const [untick, age, groups, minAgeDays] of cases) {
    const { page } = await junkPage();
    await pickRoot(page);
    for (const id of untick) await page.uncheck('#jk-' + id);
    if (age !== null) await page.fill('#jk-age', age);
    await page.click('#jk-start');
    assert.deepEqual((await h.calls(page, 'junk_start')).map((c) => c.args),
      [{ dir: '/root', groups, minAgeDays, skipHidden: false }], `untick ${untick} age ${JSON.stringify(age)}`);
    await page.close();
  }
});

test('no group ticked: the empty list goes out and the refusal shows in the status line', async () => {
  const { page } = await junkPage({ rules: { junk_start: [{ error: '未启用任何规则组' }] } });
  await pickRoot(page);
  for (const id of ALL) await page.uncheck('#jk-' + id);
  await page.click('#jk-start');
  await h.waitText(page, '#jk-summary', '未启用任何规则组');
  assert.deepEqual((await h.calls(page, 'junk_start')).map((c) => c.args.groups), [[]]);
  assert.equal(await page.locator('#jk-start').isDisabled(), false);
  assert.equal(await h.isHidden(page, '#jk-progress'), true);
  await page.close();
});

test('busy: the last status and table stay until events come; progress, failure and cancel', async () => {
  const { page } = await junkPage({
    rules: { junk_start: [{ value: { jobId: 'j1' } }, { value: { jobId: 'j2' } }, { value: { jobId: 'j3' } }] },
  });
  await scanned(page, ITEMS);
  const summary = '发现 3 个垃圾文件，共 3.0 KB';
  assert.equal(await h.text(page, '#jk-summary'), summary);

  const second = await startScan(page, 'j2');
  assert.equal(await page.locator('#jk-start').isDisabled(), true);
  assert.equal(await h.isHidden(page, '#jk-cancel'), false);
  assert.equal(await h.isHidden(page, '#jk-progress'), false);
  assert.equal(await page.locator('#jk-bar').getAttribute('class'), 'bar indeterminate');
  assert.equal(await h.text(page, '#jk-summary'), summary);
  assert.equal((await rows(page)).length, 3);
  await second.progress({ done: 512, current: 'a.tmp' });
  assert.equal(await h.text(page, '#jk-summary'), '扫描中 512 项 · a.tmp');
  // Another job's events are not this view's.
  await h.jobOf(page, 'junk', 'j9').progress({ done: 1024, current: 'x' });
  assert.equal(await h.text(page, '#jk-summary'), '扫描中 512 项 · a.tmp');
  await page.click('#jk-cancel');
  assert.deepEqual((await h.calls(page, 'junk_cancel')).map((c) => c.args), [{ jobId: 'j2' }]);
  await second.done({ cancelled: true, report: null });
  assert.equal(await h.text(page, '#jk-summary'), '已取消');
  assert.equal((await rows(page)).length, 3);
  assert.equal(await h.isHidden(page, '#jk-panel'), false);
  assert.equal(await h.isHidden(page, '#jk-progress'), true);

  const third = await startScan(page, 'j3');
  await third.failed('不是目录: /root');
  assert.equal(await h.text(page, '#jk-summary'), '扫描失败：不是目录: /root');
  assert.equal(await page.locator('#jk-start').isDisabled(), false);
  await page.close();
});

test('summary: count and size with the skip notes that are not 0, or the all-clear', async () => {
  const cases = [
    [ITEMS, {}, '发现 3 个垃圾文件，共 3.0 KB', false],
    [ITEMS.slice(0, 1), { skippedAge: 4, skippedProtected: 2 }, '发现 1 个垃圾文件，共 2.0 KB（年龄跳过 4 · 系统区域跳过 2）', false],
    [ITEMS.slice(2), { skippedOwned: 1, skippedProtected: 3 }, '发现 1 个垃圾文件，共 10 B（归属跳过 1 · 系统区域跳过 3）', false],
    [[], { skippedAge: 5, skippedProtected: 1 }, '很干净，没有发现垃圾文件', true],
  ];
  const { page } = await junkPage({ rules: { junk_start: cases.map((_, i) => ({ value: { jobId: 'j' + i } })) } });
  await pickRoot(page);
  for (const [i, [items, skips, line, hidden]] of cases.entries()) {
    const job = await startScan(page, 'j' + i);
    await job.done({ report: report(items, skips) });
    assert.equal(await h.text(page, '#jk-summary'), line);
    assert.equal(await h.isHidden(page, '#jk-panel'), hidden, line);
    assert.equal((await rows(page)).length, items.length, line);
  }
  await page.close();
});

test('table: one ticked row per item in the order received, names shown as text', async () => {
  const { page } = await junkPage();
  await scanned(page, ITEMS);
  assert.deepEqual(await rows(page), ITEMS.map((i) => ({
    ticked: true,
    cells: [i.group, i.path, { 2048: '2.0 KB', 1024: '1.0 KB', 10: '10 B' }[i.size]],
    chip: 'chip',
    title: i.path,
    pathCell: 'path-cell',
    sizeCell: 'dim',
  })));
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#jk-table img').length, window.__hit === undefined]),
    [0, true]);
  await page.close();
});

const failures = (n, reason) => Array.from({ length: n }, (_, i) => ({ path: '/r/f' + i, reason: reason(i) }));
const boxLines = (n, reason) => failures(n, reason).slice(0, 5).map((f) => '· ' + f.path + '\n  ' + f.reason).join('\n');
const ADVICE = '多数为权限问题：请在 系统设置→隐私与安全性→完全磁盘访问权限 中勾选Ordalis后重试；' +
  'root 所有的文件（如 /cores 转储）任何用户应用都无法删除。';

test('trash: ticked paths in table order, the failure box, the action line, then a rescan', async () => {
  const cases = [
    ['nine failures, one without permission', 1, failures(9, (i) => (i === 7 ? '移入废纸篓失败: 无权限' : '路径不存在')),
      '成功 1 个，失败 9 个\n\n' + ADVICE + '\n\n' + boxLines(9, (i) => (i === 7 ? '移入废纸篓失败: 无权限' : '路径不存在'))],
    ['two failures, no permission problem', 0, failures(2, () => '路径不存在'),
      '成功 0 个，失败 2 个\n\n' + boxLines(2, () => '路径不存在')],
    ['no failures', 2, [], null],
  ];
  for (const [what, ok, failed, box] of cases) {
    const { page, dialogs } = await junkPage({
      rules: {
        junk_start: [{ value: { jobId: 'j1' } }, { value: { jobId: 'j2' } }],
        trash_paths: [{ value: { ok, failed } }],
      },
    });
    await scanned(page, ITEMS);
    await page.locator('#jk-table tbody input').nth(1).uncheck();
    await page.click('#jk-trash');
    await page.waitForFunction(() => document.getElementById('jk-start').disabled);
    assert.deepEqual((await h.calls(page, 'trash_paths')).map((c) => c.args),
      [{ paths: ['/r/big.dmp', '/r/.DS_Store'] }], what);
    const want = [{ type: 'confirm', message: '将 2 个垃圾文件移入废纸篓？（可恢复）' }];
    if (box) want.push({ type: 'alert', message: box });
    assert.deepEqual(dialogs, want, what);
    assert.equal(await h.text(page, '#jk-action-hint'),
      failed.length ? '成功 ' + ok + ' 个，失败 ' + failed.length + ' 个' : '已移入废纸篓 2 个', what);
    const starts = (await h.calls(page, 'junk_start')).map((c) => c.args);
    assert.equal(starts.length, 2, what);
    assert.deepEqual(starts[1], starts[0], what);
    // The line stays through the rescan; a scan the user starts clears it.
    const line = await h.text(page, '#jk-action-hint');
    await h.flush(page);
    await h.jobOf(page, 'junk', 'j1').done({ report: report(ITEMS.slice(1, 2)) });
    assert.equal(await h.text(page, '#jk-action-hint'), line, what);
    await page.click('#jk-start');
    assert.equal(await h.text(page, '#jk-action-hint'), '', what);
    await page.close();
  }
});

test('trash: nothing ticked prompts, a declined question sends nothing, a rejection shows without a rescan', async () => {
  const { page, dialogs } = await junkPage({
    rules: { trash_paths: [{ error: '任务失败: task 3 panicked' }] },
    dialogs: (type, msg) => type !== 'confirm' || !msg.startsWith('将 3 '),
  });
  await scanned(page, ITEMS);
  await page.click('#jk-trash');
  await h.flush(page);
  assert.deepEqual(await h.calls(page, 'trash_paths'), []);
  assert.equal(dialogs.length, 1);

  for (let i = 0; i < 3; i++) await page.locator('#jk-table tbody input').nth(i).uncheck();
  await page.click('#jk-trash');
  assert.equal(await h.text(page, '#jk-action-hint'), '请先勾选');
  assert.equal(dialogs.length, 1);

  await page.locator('#jk-table tbody input').nth(0).check();
  await page.click('#jk-trash');
  await h.waitText(page, '#jk-action-hint', '任务失败: task 3 panicked');
  assert.deepEqual((await h.calls(page, 'trash_paths')).map((c) => c.args), [{ paths: ['/r/big.dmp'] }]);
  assert.equal((await h.calls(page, 'junk_start')).length, 1);
  assert.equal((await rows(page)).length, 3);
  await page.close();
});
