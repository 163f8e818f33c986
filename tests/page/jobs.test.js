'use strict';
// The page side of background jobs, through the duplicate finder, the first
// view that runs one: which events a view takes, the busy state, cancelling.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const GROUP = {
  hash: 'ef'.repeat(32), size: 100,
  files: [{ path: '/s/a', name: 'a', size: 100, modified: 0 }, { path: '/s/b', name: 'b', size: 100, modified: 0 }],
};

async function dupPage(startRule) {
  const opened = await h.openView(browser, 'dup', { setup: { rules: { dup_start: startRule, dup_cancel: 'hold' } } });
  await h.pickFolder(opened.page, '#dp-pick-dir', '#dp-dir');
  return opened;
}
const job = (page, id) => h.jobOf(page, 'dup', id);

async function busy(page) {
  return page.evaluate(() => ({
    startDisabled: document.getElementById('dp-start').disabled,
    cancelShown: !document.getElementById('dp-cancel').classList.contains('hidden'),
    progressShown: !document.getElementById('dp-progress').classList.contains('hidden'),
  }));
}
const BUSY = { startDisabled: true, cancelShown: true, progressShown: true };
const IDLE = { startDisabled: false, cancelShown: false, progressShown: false };

test('events of other jobs are ignored while following one', async () => {
  const { page } = await dupPage([{ value: { jobId: 'j1' } }]);
  await page.click('#dp-start');
  await h.flush(page);
  await job(page, 'j9').progress({ phase: 'full', done: 5, total: 10, current: 'x' });
  await job(page, 'j9').done({ groups: [GROUP] });
  await job(page, 'j9').failed('boom');
  assert.deepEqual(await busy(page), BUSY);
  assert.equal(await h.text(page, '#dp-progress-text'), '');
  assert.equal(await page.locator('.dup-group').count(), 0);

  await job(page, 'j1').done({ groups: [GROUP] });
  assert.deepEqual(await busy(page), IDLE);
  assert.equal(await page.locator('.dup-group').count(), 1);
  // The finished job's id is no longer followed: a late event changes nothing.
  await job(page, 'j1').done({ cancelled: true, groups: [] });
  assert.equal(await page.locator('.dup-group').count(), 1);
  assert.equal(await h.text(page, '#dp-summary'), '发现 1 组重复，可释放约 100 B');
  await page.close();
});

test('events that overtake the start answer are applied once it names their job', async () => {
  const { page } = await dupPage('hold');
  await page.click('#dp-start');
  assert.deepEqual(await busy(page), BUSY);
  // j7 is an older job nobody follows; j8 is the one being started.
  await job(page, 'j7').done({ groups: [GROUP, GROUP] });
  await job(page, 'j8').progress({ phase: 'partial', done: 1, total: 2, current: 'a' });
  await job(page, 'j8').done({ groups: [GROUP] });
  assert.deepEqual(await busy(page), BUSY, 'nothing applies before the answer');
  assert.equal(await page.locator('.dup-group').count(), 0);

  // The lines the progress text goes through: the held progress, then
  // nothing once the job has ended.
  await page.evaluate(() => {
    const line = document.getElementById('dp-progress-text');
    window.__lines = [];
    new MutationObserver((records) => records.forEach((r) => window.__lines.push(
      Array.from(r.addedNodes, (n) => n.textContent).join('')))).observe(line, { childList: true });
  });
  await h.settle(page, 'dup_start', 0, { value: { jobId: 'j8' } });
  await h.flush(page);
  assert.deepEqual(await busy(page), IDLE);
  assert.equal(await page.locator('.dup-group').count(), 1);
  assert.deepEqual(await page.evaluate(() => window.__lines), ['头部比对 1 / 2 · a', '']);
  assert.equal(await h.text(page, '#dp-summary'), '发现 1 组重复，可释放约 100 B');

  // The held j7 event was dropped with the answer, not kept for later.
  await page.evaluate(() => { window.__fake.rules.dup_start = [{ value: { jobId: 'j9' } }]; });
  await page.click('#dp-start');
  await h.flush(page);
  assert.deepEqual(await busy(page), BUSY);
  assert.equal(await page.locator('.dup-group').count(), 0);
  await page.close();
});

test('a failed event overtaking the answer ends busy too', async () => {
  const { page } = await dupPage('hold');
  await page.click('#dp-start');
  await job(page, 'j2').failed('读取失败: x');
  await h.settle(page, 'dup_start', 0, { value: { jobId: 'j2' } });
  await h.flush(page);
  assert.deepEqual(await busy(page), IDLE);
  assert.equal(await h.text(page, '#dp-summary'), '扫描失败：读取失败: x');
  await page.close();
});

test('cancel sends the job id and keeps the view busy until the done event', async () => {
  const { page, dialogs } = await dupPage([{ value: { jobId: 'j4' } }]);
  await page.click('#dp-start');
  await h.flush(page);
  await job(page, 'j4').progress({ phase: 'full', done: 64, total: 100, current: 'z' });
  await page.click('#dp-cancel');
  assert.deepEqual((await h.calls(page, 'dup_cancel')).map((c) => c.args), [{ jobId: 'j4' }]);
  // A rejected cancel is not shown and changes nothing.
  await h.settle(page, 'dup_cancel', 0, { error: 'whatever' });
  await h.flush(page);
  assert.deepEqual(await busy(page), BUSY);
  assert.equal(await h.text(page, '#dp-summary'), '');
  assert.deepEqual(dialogs, []);

  await job(page, 'j4').done({ cancelled: true, groups: [] });
  assert.deepEqual(await busy(page), IDLE);
  assert.equal(await h.text(page, '#dp-summary'), '已取消');
  assert.equal(await page.locator('.dup-group').count(), 0);
  assert.equal(await h.isHidden(page, '#dp-action'), true);
  assert.equal(await page.evaluate(() => document.getElementById('dp-bar').style.getPropertyValue('--pct')), '0%');
  await page.close();
});

test('a cancel click before the start answer sends nothing', async () => {
  const { page } = await dupPage('hold');
  await page.click('#dp-start');
  await page.click('#dp-cancel');
  assert.deepEqual(await h.calls(page, 'dup_cancel'), []);
  await page.close();
});

test('a rejected start ends busy with its text and follows no job', async () => {
  const { page } = await dupPage([{ error: '不是目录: /root' }]);
  await page.click('#dp-start');
  await h.waitText(page, '#dp-summary', '不是目录: /root');
  assert.deepEqual(await busy(page), IDLE);
  await job(page, 'j0').done({ groups: [GROUP] });
  assert.equal(await page.locator('.dup-group').count(), 0);
  assert.equal(await h.text(page, '#dp-summary'), '不是目录: /root');
  await page.close();
});
