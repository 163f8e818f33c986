'use strict';
// The search view: its guards and start arguments, the hits table, opening a
// hit's folder, the select-all toggle, and moving or copying the ticked hits
// (plan, confirmation, job, rescan).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const hit = (path, size, matchLine = null) => ({ path, name: path.split('/').pop(), size, modified: 1700000000, matchLine });
const HITS = [
  hit('/root/a & b.txt', 1280, [3, '<b>bold</b> & "quoted"']),
  hit('/root/sub/c.md', 10, null),
  hit('/root/d.log', 2048, [12, 'plain']),
];

const searchPage = (opts = {}) => h.openView(browser, 'search', {
  setup: { rules: { search_start: [{ value: { jobId: 's1' } }], ...(opts.rules || {}) } },
  dialogs: opts.dialogs,
});
const pickRoot = (page) => h.pickFolder(page, '#se-pick-dir', '#se-dir');
const pickTarget = (page, folder = '/root/out') => h.pickFolder(page, '#se-pick-target', '#se-target', folder);

async function searched(page, hits = HITS, fields = {}) {
  await pickRoot(page);
  await page.fill('#se-content', 'b');
  const job = await h.startJob(page, { button: '#se-start', cmd: 'search_start', id: 's1' });
  await job.done({ hits, truncated: false, ...fields });
  return job;
}

// The page's fake host also answers the tree below: the target folder exists.
const withOut = { tree: { '/root': { dirs: ['out'], files: [] }, '/root/out': { dirs: [], files: [] } } };

test('guards: a folder first, then a pattern that is not all blanks; nothing is sent', async () => {
  const { page } = await searchPage();
  await page.fill('#se-name', 'x');
  await page.click('#se-start');
  assert.equal(await h.text(page, '#se-progress-text'), '请先选择目录');
  await pickRoot(page);
  for (const [name, content] of [['', ''], ['   ', '\u3000\t'], ['\u00a0', '']]) {
    await page.fill('#se-name', name);
    await page.fill('#se-content', content);
    await page.click('#se-start');
    assert.equal(await h.text(page, '#se-progress-text'), '名称与内容至少填一项', JSON.stringify([name, content]));
  }
  assert.deepEqual(await h.calls(page, 'search_start'), []);
  await page.close();
});

test('start arguments: patterns as typed, the three boxes, hidden entries left out unless ticked', async () => {
  const cases = [
    // name, content, name regex, content regex, include hidden
    ['   ', 'word', false, false, false],
    [' Report ', '', true, false, true],
    ['', '^a\\d', false, true, false],
  ];
  for (const [name, content, nameRe, contentRe, hidden] of cases) {
    const { page } = await searchPage();
    await pickRoot(page);
    await page.fill('#se-name', name);
    await page.fill('#se-content', content);
    if (nameRe) await page.check('#se-name-regex');
    if (contentRe) await page.check('#se-content-regex');
    if (hidden) await page.check('#se-hidden');
    await page.click('#se-start');
    assert.deepEqual((await h.calls(page, 'search_start')).map((c) => c.args), [{
      dir: '/root', namePattern: name, nameIsRegex: nameRe, contentPattern: content, contentIsRegex: contentRe,
      skipHidden: !hidden,
    }]);
    await page.close();
  }
});

test('busy: the old hits go away, progress in the status line, which empties at the end', async () => {
  const { page } = await searchPage({ rules: { search_start: [{ value: { jobId: 's1' } }, { value: { jobId: 's2' } }] } });
  await searched(page);
  assert.equal(await h.isHidden(page, '#se-result-panel'), false);
  const again = await h.startJob(page, { button: '#se-start', cmd: 'search_start', id: 's2' });
  assert.equal(await h.isHidden(page, '#se-result-panel'), true);
  assert.equal(await h.isHidden(page, '#se-progress'), false);
  assert.equal(await h.isHidden(page, '#se-cancel'), false);
  await again.progress({ done: 256, current: 'x.txt' });
  assert.equal(await h.text(page, '#se-progress-text'), '已扫描 256 项 · x.txt');
  // Another job's events change nothing.
  await h.jobOf(page, 'search', 's1').progress({ done: 512, current: 'y' });
  assert.equal(await h.text(page, '#se-progress-text'), '已扫描 256 项 · x.txt');
  await page.click('#se-cancel');
  assert.deepEqual((await h.calls(page, 'search_cancel')).map((c) => c.args), [{ jobId: 's2' }]);
  await h.emit(page, 'search-done', { jobId: 's2', cancelled: true, hits: [], truncated: false });
  assert.equal(await h.text(page, '#se-progress-text'), '已取消');
  assert.equal(await h.isHidden(page, '#se-result-panel'), true);
  assert.equal(await h.isHidden(page, '#se-progress'), true);
  await page.close();
});

test('results: rows in the order received, markup in a line shown as text, the counts', async () => {
  const { page } = await searchPage();
  await searched(page);
  assert.equal(await h.text(page, '#se-count'), '3 项');
  assert.equal(await h.text(page, '#se-progress-text'), '');
  const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#se-table tbody tr')).map((tr) => ({
    ticked: tr.querySelector('input').checked,
    title: tr.querySelector('.path-cell').title,
    file: Array.from(tr.querySelector('.path-cell').childNodes).map((n) => n.textContent),
    size: tr.cells[2].textContent,
    line: Array.from(tr.cells[3].childNodes).map((n) => n.textContent),
    bold: tr.querySelectorAll('b').length,
    open: tr.cells[4].textContent,
  })));
  assert.deepEqual(rows, [
    { ticked: true, title: '/root/a & b.txt', file: ['a & b.txt', '', '/root/a & b.txt'], size: '1.3 KB',
      line: [':3', ' ', '<b>bold</b> & "quoted"'], bold: 0, open: '打开位置' },
    { ticked: true, title: '/root/sub/c.md', file: ['c.md', '', '/root/sub/c.md'], size: '10 B', line: [], bold: 0,
      open: '打开位置' },
    { ticked: true, title: '/root/d.log', file: ['d.log', '', '/root/d.log'], size: '2.0 KB', line: [':12', ' ', 'plain'],
      bold: 0, open: '打开位置' },
  ]);
  await page.close();

  const cases = [[[], false, '0 项'], [HITS, true, '3 项（已达上限截断）'], [undefined, false, '0 项']];
  for (const [hits, truncated, count] of cases) {
    const again = await searchPage();
    await searched(again.page, hits, { truncated, hits });
    assert.equal(await h.isHidden(again.page, '#se-result-panel'), false);
    assert.equal(await h.text(again.page, '#se-count'), count);
    assert.equal(await again.page.locator('#se-table tbody tr').count(), (hits || []).length);
    await again.page.close();
  }
});

test('failure and a refused start in the status line', async () => {
  const { page } = await searchPage({ rules: { search_start: [{ value: { jobId: 's1' } }, { error: '不是目录: /root' }] } });
  await pickRoot(page);
  await page.fill('#se-name', '(');
  const job = await h.startJob(page, { button: '#se-start', cmd: 'search_start', id: 's1' });
  await job.failed('名称正则无效: missing ): (');
  assert.equal(await h.text(page, '#se-progress-text'), '搜索失败：名称正则无效: missing ): (');
  await page.evaluate(() => { window.__fake.rules.search_start = [{ error: '不是目录: /root' }]; });
  await page.click('#se-start');
  await h.waitText(page, '#se-progress-text', '不是目录: /root');
  assert.equal(await page.evaluate(() => document.getElementById('se-start').disabled), false);
  await page.close();
});

test('open a hit: its path as sent, a refusal in a message box', async () => {
  const { page, dialogs } = await searchPage({ rules: { open_path: [{ value: { ok: true } }, { error: '打开失败: x' }] } });
  await searched(page);
  await page.locator('#se-table button').nth(0).click();
  await page.locator('#se-table button').nth(2).click();
  await h.until(() => dialogs.length === 1);
  assert.deepEqual((await h.calls(page, 'open_path')).map((c) => c.args), [{ path: '/root/a & b.txt' }, { path: '/root/d.log' }]);
  assert.deepEqual(dialogs, [{ type: 'alert', message: '打开失败: x' }]);
  await page.close();
});

test('select all is a toggle', async () => {
  const { page } = await searchPage();
  await searched(page);
  const ticks = () => page.evaluate(() => Array.from(document.querySelectorAll('#se-table tbody input')).map((b) => b.checked));
  await page.click('#se-sel-all');
  assert.deepEqual(await ticks(), [false, false, false]);
  await page.locator('#se-table tbody input').nth(1).check();
  await page.click('#se-sel-all');
  assert.deepEqual(await ticks(), [true, true, true]);
  await page.close();
});

test('move: no target, nothing ticked, then the plan with the ticked paths as the files are named', async () => {
  const { page, dialogs } = await h.openView(browser, 'search', {
    setup: {
      ...withOut,
      rules: {
        search_start: [{ value: { jobId: 's1' } }],
        transfer_plan: [{ value: [
          { from: '/root/a & b.txt', to: '/root/out/a & b.txt', ok: true, reason: '' },
          { from: '/root/d.log', to: '/root/out/d (1).log', ok: true, reason: '同名已自动改名' },
        ] }],
        transfer_start: [{ value: { jobId: 't1' } }],
      },
    },
  });
  await searched(page);
  await page.click('#se-move');
  assert.equal(await h.text(page, '#se-action-hint'), '请先选择目标目录');
  await pickTarget(page);
  await page.click('#se-sel-all');
  await page.click('#se-copy');
  assert.equal(await h.text(page, '#se-action-hint'), '请先勾选文件');
  assert.deepEqual(await h.calls(page, 'transfer_plan'), []);

  await page.locator('#se-table tbody input').nth(0).check();
  await page.locator('#se-table tbody input').nth(2).check();
  await page.selectOption('#se-policy', 'rename');
  await page.click('#se-move');
  await h.until(() => dialogs.length === 1);
  await h.flush(page);
  assert.deepEqual((await h.calls(page, 'transfer_plan')).map((c) => c.args),
    [{ paths: ['/root/a & b.txt', '/root/d.log'], targetDir: '/root/out', policy: 'rename' }]);
  assert.deepEqual(dialogs, [{ type: 'confirm', message: '移动 2 个文件到 /root/out？' }]);
  assert.deepEqual((await h.calls(page, 'transfer_start')).map((c) => c.args), [{
    items: [
      { from: '/root/a & b.txt', to: '/root/out/a & b.txt', ok: true, reason: '' },
      { from: '/root/d.log', to: '/root/out/d (1).log', ok: true, reason: '同名已自动改名' },
    ],
    isMove: true,
  }]);

  const job = h.jobOf(page, 'transfer', 't1');
  await job.progress({ done: 1, total: 2 });
  assert.equal(await h.text(page, '#se-action-hint'), '处理中 1/2…');
  await job.done({ summary: { done: 1, total: 2 }, results: [] });
  assert.equal(await h.text(page, '#se-action-hint'), '移动完成 1/2');
  // Something moved: the search runs again with the fields as they stand.
  const starts = (await h.calls(page, 'search_start')).map((c) => c.args);
  assert.equal(starts.length, 2);
  assert.deepEqual(starts[1], starts[0]);
  // The rescan keeps the move's line; a search the user starts clears it.
  await h.flush(page);
  await h.jobOf(page, 'search', 's1').done({ hits: HITS.slice(1), truncated: false });
  assert.equal(await h.text(page, '#se-action-hint'), '移动完成 1/2');
  await page.click('#se-start');
  assert.equal(await h.text(page, '#se-action-hint'), '');
  await page.close();
});

test('copy: nothing ok starts nothing; declined changes nothing; done 0 does not rescan; a refusal shows', async () => {
  const plan = (ok) => ({ value: [{ from: '/root/d.log', to: ok ? '/root/out/d.log' : '/root/d.log', ok, reason: ok ? '' : '目标同名已跳过' }] });
  const { page, dialogs } = await h.openView(browser, 'search', {
    setup: {
      ...withOut,
      rules: {
        search_start: [{ value: { jobId: 's1' } }, { value: { jobId: 's2' } }],
        transfer_plan: [plan(false), plan(true), plan(true), plan(true)],
        transfer_start: [{ value: { jobId: 't1' } }, { error: 'invalid type: null, expected a boolean' }],
      },
    },
    dialogs: (type) => type !== 'confirm' || dialogs.length !== 0,
  });
  await searched(page);
  await pickTarget(page);
  await page.click('#se-copy');
  await h.waitText(page, '#se-action-hint', '没有可处理的项');
  assert.deepEqual(await h.calls(page, 'transfer_start'), []);
  assert.equal(dialogs.length, 0);

  // The first question is declined: no call, the line as it was.
  await page.click('#se-copy');
  await h.until(() => dialogs.length === 1);
  await h.flush(page);
  assert.equal(await h.text(page, '#se-action-hint'), '没有可处理的项');
  assert.deepEqual(await h.calls(page, 'transfer_start'), []);

  // Accepted: a copy that did nothing does not search again.
  await page.click('#se-copy');
  await h.until(() => dialogs.length === 2);
  await h.flush(page);
  assert.deepEqual((await h.calls(page, 'transfer_start')).map((c) => c.args.isMove), [false]);
  await h.jobOf(page, 'transfer', 't1').done({ summary: { done: 0, total: 1 }, results: [] });
  assert.equal(await h.text(page, '#se-action-hint'), '复制完成 0/1');
  assert.equal((await h.calls(page, 'search_start')).length, 1);

  // A refused start: its text in the action line.
  await page.click('#se-copy');
  await h.waitText(page, '#se-action-hint', 'invalid type: null, expected a boolean');
  await page.close();
});

test('a transfer that ends while a search runs starts no second one; a cancelled one that did something does', async () => {
  const { page, dialogs } = await h.openView(browser, 'search', {
    setup: {
      ...withOut,
      rules: {
        search_start: [{ value: { jobId: 's1' } }, { value: { jobId: 's2' } }, { value: { jobId: 's3' } }],
        transfer_plan: [{ value: [{ from: '/root/d.log', to: '/root/out/d.log', ok: true, reason: '' }] }],
        transfer_start: [{ value: { jobId: 't1' } }, { value: { jobId: 't2' } }],
      },
    },
  });
  await searched(page);
  await pickTarget(page);
  await page.click('#se-move');
  await h.until(() => dialogs.length === 1);
  await h.flush(page);
  // The user searches again while the move runs.
  const running = await h.startJob(page, { button: '#se-start', cmd: 'search_start', id: 's2' });
  await h.jobOf(page, 'transfer', 't1').done({ summary: { done: 1, total: 1 }, results: [] });
  assert.equal(await h.text(page, '#se-action-hint'), '移动完成 1/1');
  assert.equal((await h.calls(page, 'search_start')).length, 2);
  await running.done({ hits: HITS, truncated: false });

  await page.click('#se-move');
  await h.until(() => dialogs.length === 2);
  await h.flush(page);
  await h.jobOf(page, 'transfer', 't2').done({ cancelled: true, summary: { done: 1, total: 3 }, results: [] });
  assert.equal(await h.text(page, '#se-action-hint'), '已取消');
  assert.equal((await h.calls(page, 'search_start')).length, 3);
  await page.close();
});
