'use strict';
// The empty folders view: its start arguments, the status line through a
// scan, the ticked rows, and moving the ticked folders to the trash
// (children first) followed by a rescan.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const DIRS = ['/root/a/b', '/root/c/d', '/root/a', '/root/c', '/root/e'];

const emptyPage = (opts = {}) => h.openView(browser, 'empty', {
  setup: { rules: { empty_start: [{ value: { jobId: 'j1' } }], ...(opts.rules || {}) } },
  dialogs: opts.dialogs,
});
const pickRoot = (page) => h.pickFolder(page, '#em-pick-dir', '#em-dir');
const startScan = (page, id) => h.startJob(page, { button: '#em-start', cmd: 'empty_start', id });
const rows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#em-table tbody tr'), (r) => ({
  ticked: r.querySelector('input').checked,
  path: r.querySelector('.path-cell').textContent,
  title: r.querySelector('.path-cell').title,
})));
const busy = (page) => page.evaluate(() => ({
  start: document.getElementById('em-start').disabled,
  cancel: !document.getElementById('em-cancel').classList.contains('hidden'),
  progress: !document.getElementById('em-progress').classList.contains('hidden'),
}));

async function scanned(page, dirs) {
  await pickRoot(page);
  const job = await startScan(page);
  await job.done({ count: dirs.length, dirs });
}

test('no folder: the prompt, and nothing is sent', async () => {
  const { page } = await emptyPage();
  await page.click('#em-start');
  assert.equal(await h.text(page, '#em-summary'), '请先选择目录');
  assert.deepEqual(await h.calls(page, 'empty_start'), []);
  await page.close();
});

test('a scan: the hidden box, busy state, progress, then every row ticked in the order received', async () => {
  for (const hidden of [false, true]) {
    const { page } = await emptyPage();
    await pickRoot(page);
    if (hidden) await page.check('#em-hidden');
    const job = await startScan(page);
    assert.deepEqual((await h.calls(page, 'empty_start')).map((c) => c.args), [{ dir: '/root', skipHidden: !hidden }]);
    assert.deepEqual(await busy(page), { start: true, cancel: true, progress: true });
    assert.equal(await h.text(page, '#em-summary'), '');
    await job.progress({ done: 256 });
    assert.equal(await h.text(page, '#em-summary'), '扫描中 256 项…');
    await job.done({ count: DIRS.length, dirs: DIRS });
    assert.deepEqual(await busy(page), { start: false, cancel: false, progress: false });
    assert.equal(await h.text(page, '#em-summary'), '发现 5 个空目录');
    assert.equal(await h.isHidden(page, '#em-panel'), false);
    assert.deepEqual(await rows(page), DIRS.map((path) => ({ ticked: true, path, title: path })));
    await page.close();
  }
});

test('nothing found, failed, cancelled and refused scans', async () => {
  const { page } = await emptyPage({ rules: { empty_start: [{ value: { jobId: 'j1' } }] } });
  await pickRoot(page);
  // Nothing found hides the table; a missing list counts as empty.
  for (const fields of [{ count: 0, dirs: [] }, { count: 0 }, { dirs: null }]) {
    const job = await startScan(page);
    await job.done(fields);
    assert.equal(await h.text(page, '#em-summary'), '没有发现空目录');
    assert.equal(await h.isHidden(page, '#em-panel'), true);
  }
  // A cancelled or failed scan leaves the last table as it was.
  let job = await startScan(page, 'j2');
  await job.done({ dirs: ['/root/x'] });
  job = await startScan(page, 'j3');
  await h.jobOf(page, 'empty', 'other').done({ dirs: [] });  // not the followed job
  await job.done({ cancelled: true, count: 0, dirs: [] });
  assert.equal(await h.text(page, '#em-summary'), '已取消');
  job = await startScan(page, 'j4');
  await job.failed('不是目录: /root');
  assert.equal(await h.text(page, '#em-summary'), '扫描失败：不是目录: /root');
  assert.deepEqual((await rows(page)).map((r) => r.path), ['/root/x']);
  assert.equal(await h.isHidden(page, '#em-panel'), false);
  // A refused start ends the busy state with its text.
  await page.evaluate(() => { window.__fake.rules.empty_start = [{ error: '不是目录: /root' }]; });
  await page.click('#em-start');
  await h.waitText(page, '#em-summary', '不是目录: /root');
  assert.equal((await busy(page)).start, false);
  await page.close();
});

test('cancel sends the followed job id', async () => {
  const { page } = await emptyPage();
  await pickRoot(page);
  await startScan(page, 'j7');
  await page.click('#em-cancel');
  assert.deepEqual((await h.calls(page, 'empty_cancel')).map((c) => c.args), [{ jobId: 'j7' }]);
  await page.close();
});

test('trash: a/b goes before a, the report, then a rescan with the same arguments', async () => {
  const { page, dialogs } = await emptyPage({
    rules: { trash_paths: [{ value: { ok: 2, failed: [{ path: '/root/e', reason: '无法移入废纸篓' }] } }] },
  });
  await scanned(page, DIRS);
  const boxes = page.locator('#em-table tbody input');
  await boxes.nth(1).uncheck();
  await boxes.nth(3).uncheck();
  await page.click('#em-trash');
  await h.waitText(page, '#em-action-hint', '已移入废纸篓 2 个，失败 1');
  assert.deepEqual(dialogs, [{ type: 'confirm', message: '将 3 个空目录移入废纸篓？（可恢复）' }]);
  assert.deepEqual((await h.calls(page, 'trash_paths')).map((c) => c.args),
    [{ paths: ['/root/a/b', '/root/a', '/root/e'] }]);
  const starts = (await h.calls(page, 'empty_start')).map((c) => c.args);
  assert.equal(starts.length, 2);
  assert.deepEqual(starts[1], starts[0]);
  await page.close();
});

test('trash: nothing ticked, declined, and a refused call send nothing more', async () => {
  const { page, dialogs } = await emptyPage({
    rules: { trash_paths: [{ error: '回收站不可用' }] },
    dialogs: (type, msg) => type !== 'confirm' || !msg.startsWith('将 1 '),
  });
  await scanned(page, DIRS.slice(3));
  const boxes = page.locator('#em-table tbody input');
  await boxes.nth(0).uncheck();
  await boxes.nth(1).uncheck();
  await page.click('#em-trash');
  assert.equal(await h.text(page, '#em-action-hint'), '请先勾选要清理的目录');
  await boxes.nth(0).check();
  await page.click('#em-trash');  // declined
  await boxes.nth(1).check();
  await page.click('#em-trash');  // refused
  await h.waitText(page, '#em-action-hint', '回收站不可用');
  assert.deepEqual(dialogs.map((d) => d.message), ['将 1 个空目录移入废纸篓？（可恢复）', '将 2 个空目录移入废纸篓？（可恢复）']);
  assert.deepEqual((await h.calls(page, 'trash_paths')).map((c) => c.args), [{ paths: ['/root/c', '/root/e'] }]);
  assert.equal((await h.calls(page, 'empty_start')).length, 1);
  await page.close();
});
