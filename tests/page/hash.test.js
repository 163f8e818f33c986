'use strict';
// The checksums view: picking files, the start arguments, the table with its
// comparison against a pasted digest, copying and saving the list, and the
// verification of a list file with its own job id.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const SHA = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';
const OTHER = '0'.repeat(64);
const row = (name, hash, err = '') => ({ path: '/root/' + name, name, hash, size: 3, err });
const ROWS = [row('a.txt', SHA), row('b.txt', OTHER), row('gone', '', '无法打开 /root/gone: No such file or directory (os error 2)')];

const hashPage = (rules = {}) => h.openView(browser, 'hash', {
  setup: { tree: { '/root': { dirs: [], files: [['a.txt', 3], ['b.txt', 3], ['SUMS.txt', 80]] } }, rules },
});

// Picks files in the in-page browser, in the order given.
async function pickFiles(page, button, names) {
  await page.click(button);
  await h.waitText(page, '#fp-path', '/root');
  for (const name of names) await page.click(`.fp-row[data-kind="file"]:has-text("${name}")`);
  await page.click('#fp-confirm');
}

async function hashed(page, rows, algo = 'SHA-256') {
  await pickFiles(page, '#hs-pick-files', ['a.txt', 'b.txt']);
  const job = await h.startJob(page, { button: '#hs-start', cmd: 'hash_start' });
  await job.done({ rows, algo });
  return job;
}

// Each table row as [status, status class, file, file tooltip, digest cell].
const table = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#hs-table tbody tr')).map((tr) => {
  const [s, f, d] = tr.querySelectorAll('td');
  return [s.textContent, s.className, f.textContent, f.title, d.textContent];
}));
const statuses = async (page) => (await table(page)).map((r) => r[0]);

// Records what the page writes to the clipboard, or refuses it.
const stubClipboard = (page, refuse = false) => page.evaluate((no) => {
  window.__copied = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: (t) => (no ? Promise.reject(new Error('denied')) : (window.__copied.push(t), Promise.resolve())) },
  });
}, refuse);
const copied = (page) => page.evaluate(() => window.__copied);

test('no files: the prompt, and nothing is sent', async () => {
  const { page } = await hashPage();
  await page.click('#hs-start');
  assert.equal(await h.text(page, '#hs-count'), '请先选择文件');
  assert.deepEqual(await h.calls(page, 'hash_start'), []);
  // A browser closed without a choice changes nothing.
  await page.click('#hs-pick-files');
  await h.waitText(page, '#fp-path', '/root');
  await page.click('#fp-cancel');
  await page.click('#hs-start');
  assert.equal(await h.text(page, '#hs-count'), '请先选择文件');
  await page.close();
});

test('the chosen files and the algorithm are sent; busy until the done event, which fills the table', async () => {
  const { page, errors } = await hashPage();
  await pickFiles(page, '#hs-pick-files', ['b.txt', 'a.txt']);
  assert.equal(await h.text(page, '#hs-count'), '已选 2 个文件');
  await page.selectOption('#hs-algo', 'md5');
  const job = await h.startJob(page, { button: '#hs-start', cmd: 'hash_start' });
  assert.deepEqual((await h.calls(page, 'hash_start')).map((c) => c.args), [{ paths: ['/root/b.txt', '/root/a.txt'], algo: 'md5' }]);
  assert.equal(await page.isDisabled('#hs-start'), true);
  assert.equal(await h.isHidden(page, '#hs-progress'), false);
  assert.equal(await h.isHidden(page, '#hs-panel'), true);
  await job.progress({ done: 1, total: 2, current: 'b.txt' });
  assert.equal(await h.text(page, '#hs-count'), '计算中 1/2 · b.txt');
  // Another job's events are not this view's.
  await h.jobOf(page, 'hash', 'j9').done({ rows: [], algo: 'MD5' });
  assert.equal(await page.isDisabled('#hs-start'), true);
  await job.done({ rows: ROWS, algo: 'MD5' });
  assert.equal(await page.isDisabled('#hs-start'), false);
  assert.equal(await h.isHidden(page, '#hs-progress'), true);
  assert.equal(await h.isHidden(page, '#hs-panel'), false);
  assert.equal(await h.text(page, '#hs-count'), '3 个文件 · MD5');
  assert.deepEqual(await table(page), [
    ['—', 'dim', 'a.txt', '/root/a.txt', SHA],
    ['—', 'dim', 'b.txt', '/root/b.txt', OTHER],
    ['错误', 'bad', 'gone', '/root/gone', ROWS[2].err],
  ]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a rejected start ends busy with its text; a cancelled job still draws its rows', async () => {
  const { page } = await hashPage({ hash_start: [{ error: '未选择文件' }] });
  await pickFiles(page, '#hs-pick-files', ['a.txt']);
  await page.click('#hs-start');
  await h.flush(page);
  assert.equal(await h.text(page, '#hs-count'), '未选择文件');
  assert.equal(await page.isDisabled('#hs-start'), false);
  assert.equal(await h.isHidden(page, '#hs-progress'), true);
  const job = await h.startJob(page, { button: '#hs-start', cmd: 'hash_start', id: 'j2' });
  await job.done({ cancelled: true, rows: [ROWS[0]], algo: 'SHA-256' });
  assert.equal(await h.text(page, '#hs-count'), '1 个文件 · SHA-256');
  assert.deepEqual(await statuses(page), ['—']);
  await page.close();
});

test('the status cell follows every input of the expected digest', async () => {
  const { page } = await hashPage();
  await hashed(page, ROWS);
  const cases = [
    ['  ' + SHA.toUpperCase() + '\t', ['✓ 匹配', '✗ 不匹配', '错误']],
    [OTHER, ['✗ 不匹配', '✓ 匹配', '错误']],
    [SHA.slice(1), ['✗ 不匹配', '✗ 不匹配', '错误']],
    ['   ', ['—', '—', '错误']],
    ['', ['—', '—', '错误']],
  ];
  for (const [typed, want] of cases) {
    await page.fill('#hs-expected', typed);
    assert.deepEqual(await statuses(page), want, JSON.stringify(typed));
  }
  await page.fill('#hs-expected', SHA);
  assert.deepEqual((await table(page)).map((r) => r[1]), ['ok', 'bad', 'bad']);
  await page.close();
});

test('the list: copied without a final line feed, saved with one under the same name for every algorithm', async () => {
  const cases = [
    [ROWS, 'MD5', SHA + '  a.txt\n' + OTHER + '  b.txt'],
    [[ROWS[2], ROWS[2]], 'SHA-256', ''],
    // Names holding "\" or a line break in the escaped form of sha256sum.
    [[row('a\\b', SHA), row('n\nl', OTHER), row('c\rr\\\n', SHA), row('plain', OTHER)], 'SHA-256',
      '\\' + SHA + '  a\\\\b\n\\' + OTHER + '  n\\nl\n\\' + SHA + '  c\\rr\\\\\\n\n' + OTHER + '  plain'],
  ];
  for (const [rows, algo, list] of cases) {
    const { page } = await hashPage();
    await hashed(page, rows, algo);
    await stubClipboard(page);
    await page.click('#hs-copy');
    await h.waitText(page, '#hs-hint', '已复制到剪贴板');
    assert.deepEqual(await copied(page), [list]);

    await page.click('#hs-save-list');
    await h.waitText(page, '#fp-filename', 'SHA256SUMS.txt');
    await page.click('#fp-confirm');
    await h.waitText(page, '#hs-hint', '已保存：/root/SHA256SUMS.txt');
    assert.deepEqual((await h.calls(page, 'write_text_file')).map((c) => c.args),
      [{ path: '/root/SHA256SUMS.txt', content: list + '\n' }]);
    await page.close();
  }
});

test('copy and save failures, and saving before there are rows', async () => {
  const { page } = await hashPage({ write_text_file: [{ error: '写入失败: Permission denied (os error 13)' }] });
  await hashed(page, []);
  await page.click('#hs-save-list');
  assert.equal(await h.text(page, '#hs-hint'), '请先计算哈希');
  assert.equal(await h.isHidden(page, '#fp-modal'), true);

  const job = await h.startJob(page, { button: '#hs-start', cmd: 'hash_start', id: 'j2' });
  await job.done({ rows: ROWS, algo: 'SHA-256' });
  await stubClipboard(page, true);
  await page.click('#hs-copy');
  await h.waitText(page, '#hs-hint', '复制失败');
  await page.click('#hs-save-list');
  await h.waitText(page, '#fp-filename', 'SHA256SUMS.txt');
  await page.click('#fp-confirm');
  await h.waitText(page, '#hs-hint', '写入失败: Permission denied (os error 13)');
  // A save dialog closed without a path writes nothing.
  await page.click('#hs-save-list');
  await h.waitText(page, '#fp-filename', 'SHA256SUMS.txt');
  await page.click('#fp-cancel');
  await h.flush(page);
  assert.equal((await h.calls(page, 'write_text_file')).length, 1);
  await page.close();
});

test('verifying a list: its own job id, progress in the hint, the verdicts, then a plain comparison on input', async () => {
  const { page } = await hashPage({ verify_checksums_start: [{ value: { jobId: 'v1' } }] });
  await hashed(page, ROWS);
  await pickFiles(page, '#hs-verify-list', ['SUMS.txt', 'a.txt']);
  await h.flush(page);
  assert.deepEqual((await h.calls(page, 'verify_checksums_start')).map((c) => c.args), [{ checksumsPath: '/root/SUMS.txt' }]);
  assert.equal(await h.text(page, '#hs-hint'), '校验中…');
  // The checksum job's events do not reach the verification, nor the reverse.
  const verify = h.jobOf(page, 'verify', 'v1');
  await verify.progress({ done: 1, total: 3, current: 'a.txt' });
  assert.equal(await h.text(page, '#hs-hint'), '校验中 1/3 · a.txt');
  await h.jobOf(page, 'verify', 'j1').done({ ok: 0, rows: [] });
  assert.equal(await h.text(page, '#hs-count'), '3 个文件 · SHA-256');
  // "计算哈希" stays usable meanwhile.
  assert.equal(await page.isDisabled('#hs-start'), false);

  await verify.done({
    ok: 1,
    rows: [
      { path: '/root/a.txt', name: 'a.txt', expected: SHA.toUpperCase(), actual: SHA, ok: true, err: '' },
      { path: '/root/b.txt', name: 'b.txt', expected: SHA, actual: OTHER, ok: false, err: '' },
      { path: '/root/x', name: 'x', expected: '01234567', actual: '', ok: false, err: '无法识别哈希算法（长度非 32/40/64/96）' },
    ],
  });
  assert.equal(await h.text(page, '#hs-count'), '清单校验：1/3 通过');
  assert.equal(await h.text(page, '#hs-hint'), '');
  assert.deepEqual(await table(page), [
    ['✓ 匹配', 'ok', 'a.txt', '/root/a.txt', SHA],
    ['✗ 不匹配', 'bad', 'b.txt', '/root/b.txt', OTHER],
    ['错误', 'bad', 'x', '/root/x', '无法识别哈希算法（长度非 32/40/64/96）'],
  ]);
  await page.fill('#hs-expected', OTHER);
  assert.deepEqual(await statuses(page), ['✗ 不匹配', '✓ 匹配', '错误']);
  // The list now holds the verified files' digests.
  await stubClipboard(page);
  await page.click('#hs-copy');
  await h.waitText(page, '#hs-hint', '已复制到剪贴板');
  assert.deepEqual(await copied(page), [SHA + '  a.txt\n' + OTHER + '  b.txt']);
  await page.close();
});

test('a verification that fails, is refused or is cancelled says so in the hint', async () => {
  const { page } = await hashPage({
    verify_checksums_start: [{ value: { jobId: 'v1' } }, { error: '不是文件: /root/SUMS.txt' }, { value: { jobId: 'v3' } }],
  });
  await hashed(page, ROWS);
  await pickFiles(page, '#hs-verify-list', ['SUMS.txt']);
  await h.flush(page);
  await h.jobOf(page, 'verify', 'v1').failed('清单中没有有效条目');
  assert.equal(await h.text(page, '#hs-hint'), '校验失败：清单中没有有效条目');
  assert.deepEqual(await statuses(page), ['—', '—', '错误']);

  await pickFiles(page, '#hs-verify-list', ['SUMS.txt']);
  await h.waitText(page, '#hs-hint', '不是文件: /root/SUMS.txt');

  await pickFiles(page, '#hs-verify-list', ['SUMS.txt']);
  await h.flush(page);
  await h.jobOf(page, 'verify', 'v3').done({ cancelled: true, ok: 0, rows: [] });
  assert.equal(await h.text(page, '#hs-hint'), '已取消');
  assert.equal(await h.text(page, '#hs-count'), '清单校验：0/0 通过');
  assert.deepEqual(await statuses(page), []);
  await page.close();
});
