'use strict';
// The filename check view: its start arguments, the status line through a
// scan, the findings with their suggestions, and the fix of the fixable
// ones followed by a rescan.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const issue = (path, issues, suggested, fixable) => ({ path, name: path.split('/').pop(), issues, suggested, fixable });
const LONG = '/root/' + 'x'.repeat(250);
const ISSUES = [
  issue('/root/a  b .txt', ['含连续空格', '文件名末尾（扩展名前）有空格，Windows 下会被吞掉'], 'a b.txt', true),
  issue('/root/c:d', ['含 Windows 非法字符 \\ / : * ? " < > |'], 'c-d', true),
  issue('/root/con.txt', ['「CON」是 Windows 保留设备名'], 'con.txt', false),
  issue(LONG, ['完整路径 256 字符，超出 Windows 260 字符安全线'], LONG, false),
];

const hygienePage = (opts = {}) => h.openView(browser, 'hygiene', {
  setup: { rules: { hygiene_start: [{ value: { jobId: 'j1' } }], ...(opts.rules || {}) } },
  dialogs: opts.dialogs,
});
const pickRoot = (page) => h.pickFolder(page, '#hy-pick-dir', '#hy-dir');
const startScan = (page, id) => h.startJob(page, { button: '#hy-start', cmd: 'hygiene_start', id });
const rows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#hy-table tbody tr'),
  (r) => Array.from(r.children, (td) => [td.className, td.textContent, td.title])));
const fixDisabled = (page) => page.evaluate(() => document.getElementById('hy-fix').disabled);

async function scanned(page, issues) {
  await pickRoot(page);
  const job = await startScan(page);
  await job.done({ issues });
}

test('no folder: the prompt, and nothing is sent', async () => {
  const { page } = await hygienePage();
  await page.click('#hy-start');
  assert.equal(await h.text(page, '#hy-summary'), '请先选择目录');
  assert.deepEqual(await h.calls(page, 'hygiene_start'), []);
  assert.equal(await h.isHidden(page, '#hy-panel'), true);
  await page.close();
});

test('a scan: the hidden box, progress, then one row per finding in the order received', async () => {
  for (const hidden of [false, true]) {
    const { page } = await hygienePage();
    await pickRoot(page);
    if (hidden) await page.check('#hy-hidden');
    const job = await startScan(page);
    assert.deepEqual((await h.calls(page, 'hygiene_start')).map((c) => c.args), [{ dir: '/root', skipHidden: !hidden }]);
    assert.equal(await h.isHidden(page, '#hy-progress'), false);
    await job.progress({ done: 512, current: 'x.txt' });
    assert.equal(await h.text(page, '#hy-summary'), '检查中 512 项 · x.txt');
    await job.done({ issues: ISSUES });
    assert.equal(await h.isHidden(page, '#hy-progress'), true);
    // The scan's last progress line goes with the scan.
    assert.equal(await h.text(page, '#hy-summary'), '');
    assert.equal(await h.text(page, '#hy-fixable'), '发现 4 处隐患（可自动修复 2 处）');
    assert.deepEqual(await rows(page), [
      [['path-cell', 'a  b .txt', '/root/a  b .txt'],
        ['bad', '含连续空格；文件名末尾（扩展名前）有空格，Windows 下会被吞掉', ''], ['ok', '→ a b.txt', '']],
      [['path-cell', 'c:d', '/root/c:d'], ['bad', '含 Windows 非法字符 \\ / : * ? " < > |', ''], ['ok', '→ c-d', '']],
      [['path-cell', 'con.txt', '/root/con.txt'], ['bad', '「CON」是 Windows 保留设备名', ''], ['dim', '仅提示', '']],
      [['path-cell', 'x'.repeat(250), LONG], ['bad', '完整路径 256 字符，超出 Windows 260 字符安全线', ''], ['dim', '仅提示', '']],
    ]);
    assert.equal(await fixDisabled(page), false);
    await page.close();
  }
});

test('zero findings show the panel with an empty table and the fix disabled; cancelled and failed scans keep it', async () => {
  const { page } = await hygienePage();
  await scanned(page, ISSUES.slice(2));
  assert.equal(await fixDisabled(page), true);
  for (const fields of [{ issues: [] }, {}]) {
    const job = await startScan(page);
    await job.done(fields);
    assert.equal(await h.isHidden(page, '#hy-panel'), false);
    assert.equal(await h.text(page, '#hy-fixable'), '发现 0 处隐患（可自动修复 0 处）');
    assert.deepEqual(await rows(page), []);
    assert.equal(await fixDisabled(page), true);
  }
  await page.click('#hy-fix', { force: true });
  assert.deepEqual(await h.calls(page, 'hygiene_fix'), []);

  let job = await startScan(page, 'j2');
  await job.done({ issues: ISSUES.slice(0, 1) });
  job = await startScan(page, 'j3');
  await job.done({ cancelled: true, issues: [] });
  assert.equal(await h.text(page, '#hy-summary'), '已取消');
  job = await startScan(page, 'j4');
  await job.failed('不是目录: /root');
  assert.equal(await h.text(page, '#hy-summary'), '体检失败：不是目录: /root');
  assert.equal((await rows(page)).length, 1);
  assert.equal(await fixDisabled(page), false);
  await page.close();
});

test('fix: the fixable records exactly as received, the count, then a rescan', async () => {
  const { page, dialogs } = await hygienePage({
    rules: { hygiene_fix: [{ value: { results: [], summary: { done: 1, total: 2 } } }] },
  });
  // A field the view does not know travels back too.
  const sent = ISSUES.map((i, k) => ({ ...i, extra: k }));
  await scanned(page, sent);
  await page.click('#hy-fix');
  await h.waitText(page, '#hy-summary', '已修复 1/2');
  assert.deepEqual(dialogs, [{ type: 'confirm', message: '自动修复 2 处文件名？（重命名操作，可用原规则撤销思路检查）' }]);
  assert.deepEqual((await h.calls(page, 'hygiene_fix')).map((c) => c.args), [{ issues: sent.slice(0, 2) }]);
  const starts = (await h.calls(page, 'hygiene_start')).map((c) => c.args);
  assert.equal(starts.length, 2);
  assert.deepEqual(starts[1], starts[0]);
  // The rescan's progress takes the line for its time; the fix's count
  // comes back when it ends.
  await h.flush(page);
  const rescan = h.jobOf(page, 'hygiene', 'j1');
  await rescan.progress({ done: 3, current: 'a b.txt' });
  assert.equal(await h.text(page, '#hy-summary'), '检查中 3 项 · a b.txt');
  await rescan.done({ issues: [] });
  assert.equal(await h.text(page, '#hy-summary'), '已修复 1/2');
  await page.close();
});

test('fix: declined sends nothing; refused writes its text and does not rescan', async () => {
  let answer = false;
  const { page } = await hygienePage({
    rules: { hygiene_fix: [{ error: '源文件不存在' }] },
    dialogs: (type) => type !== 'confirm' || answer,
  });
  await scanned(page, ISSUES);
  await page.click('#hy-fix');
  await h.flush(page);
  assert.deepEqual(await h.calls(page, 'hygiene_fix'), []);
  answer = true;
  await page.click('#hy-fix');
  await h.waitText(page, '#hy-summary', '源文件不存在');
  assert.equal((await h.calls(page, 'hygiene_fix')).length, 1);
  assert.equal((await h.calls(page, 'hygiene_start')).length, 1);
  await page.close();
});
