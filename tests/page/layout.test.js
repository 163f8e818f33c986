'use strict';
// At the smallest window, 920 x 620, a 200-character name never pushes the
// page sideways: not as the picked folder, not in a progress line, not in a
// row of results, in every view that shows paths.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

// One word of 200 characters: nowhere to break a line.
const NAME = 'IMG_' + 'x'.repeat(192) + '.jpg';
const DIR = '/root/' + 'folder_'.repeat(28).slice(0, 194);
const PATH = DIR + '/' + NAME;

// What sticks out of the window or of the box that should hold it: the
// end-to-end suites' own probe, [] when nothing does.
const PROBE = fs.readFileSync(path.join(__dirname, '..', 'e2e', 'layout_probe.js'), 'utf8');
const faults = (page) => page.evaluate(`(() => {\n${PROBE}\n})()`);

const file = (path) => ({ path, name: path.split('/').pop(), size: 1, modified: 0 });

// Per view: how its folder (or files) is picked, its job's start command
// (if any), the progress it gets and the results that end it; `extra`
// brings in what a view shows beyond its job.
const VIEWS = [
  { view: 'search', pick: ['#se-pick-dir', '#se-dir'], fill: ['#se-name', 'x'], start: ['#se-start', 'search_start'],
    progress: { done: 1, current: NAME },
    done: { hits: [{ ...file(PATH), matchLine: [1, NAME + ' ' + NAME] }], truncated: false } },
  { view: 'dup', pick: ['#dp-pick-dir', '#dp-dir'], start: ['#dp-start', 'dup_start'],
    progress: { phase: 'full', done: 1, total: 2, current: NAME },
    done: { groups: [{ hash: 'a'.repeat(64), size: 1, files: [file(PATH), file(PATH + '2')] }] } },
  { view: 'disk', pick: ['#dk-pick-dir', '#dk-dir'], start: ['#dk-start', 'disk_start'], progress: { done: 1 },
    done: { report: { root: DIR, totalSize: 2, totalFiles: 2, children: [{ path: PATH, name: NAME, isDir: true, size: 2, files: 2 }],
      largest: [{ path: PATH + '/' + NAME, name: NAME, size: 2 }] } } },
  { view: 'junk', pick: ['#jk-pick-dir', '#jk-dir'], start: ['#jk-start', 'junk_start'], progress: { done: 1, current: NAME },
    done: { report: { items: [{ ...file(PATH), group: 'temp' }], count: 1, totalBytes: 1, skippedOwned: 0, skippedAge: 0,
      skippedProtected: 0 } } },
  { view: 'similar', pick: ['#sm-pick-dir', '#sm-dir'], start: ['#sm-start', 'similar_start'],
    progress: { phase: 'decode', done: 1, total: 2, current: NAME },
    done: { report: { groups: [{ images: [{ ...file(PATH), distance: 0 }, { ...file(PATH + '2'), distance: 1 }] }], scanned: 2, failed: 0 } } },
  { view: 'empty', pick: ['#em-pick-dir', '#em-dir'], start: ['#em-start', 'empty_start'], progress: { done: 1 },
    done: { count: 1, dirs: [PATH] } },
  { view: 'diff', pick: ['#df-pick-left', '#df-left', '#df-pick-right', '#df-right'], start: ['#df-start', 'diff_start'],
    progress: { done: 1, current: DIR.slice(6) + '/' + NAME },
    done: { report: { onlyLeft: [{ path: NAME, isDir: false, size: 1 }], onlyRight: [{ path: DIR.slice(6), isDir: true, size: 0 }],
      changed: [{ path: DIR.slice(6) + '/' + NAME, isDir: false, size: 1 }], identicalFiles: 0, comparedFiles: 1 } } },
  { view: 'hygiene', pick: ['#hy-pick-dir', '#hy-dir'], start: ['#hy-start', 'hygiene_start'], progress: { done: 1, current: NAME },
    done: { issues: [{ path: PATH, name: NAME, issues: ['含 Windows 非法字符', NAME], suggested: NAME, fixable: true }] } },
  { view: 'hash', files: ['#hs-pick-files'], start: ['#hs-start', 'hash_start'], progress: { done: 1, total: 1, current: NAME },
    done: { rows: [{ path: PATH, name: NAME, hash: '', size: 1, err: '无法打开 ' + PATH }], algo: 'SHA-256' },
    async extra(page) {
      // A verification's progress in the hint line.
      await page.evaluate(() => { window.__fake.rules.verify_checksums_start = [{ value: { jobId: 'v1' } }]; });
      await page.click('#hs-verify-list');
      await h.waitText(page, '#fp-path', '/root');
      await page.click('.fp-row[data-kind="file"]');
      await page.click('#fp-confirm');
      await h.flush(page);
      await h.jobOf(page, 'verify', 'v1').progress({ done: 1, total: 2, current: NAME });
    } },
  { view: 'rename',
    async extra(page) {
      await page.evaluate(([p, n]) => {
        window.__fake.rules.list_dir = [{ value: { files: [{ name: n, path: p, size: 1 }] } }];
        window.__fake.rules.rename_preview = [{ value: [{ from: p, to: p + '2', newName: n + '2', ok: true, reason: '' },
          { from: p, to: p, newName: n, ok: false, reason: n }] }];
      }, [PATH, NAME]);
      await page.click('#rn-pick-dir');
      await h.waitText(page, '#fp-path', '/root');
      await page.fill('#fp-path', DIR);
      await page.click('#fp-confirm');
      await h.flush(page);
      await page.click('#rn-preview');
      await h.waitText(page, '#rn-plan-ok', '1 / 2 项可执行');
    } },
  { view: 'classify', pick: ['#cl-pick-dir', '#cl-dir'],
    async extra(page) {
      await page.evaluate(([p, n]) => {
        window.__fake.rules.classify_preview = [{ value: [{ from: p, to: p, folder: n, ok: true, reason: '' },
          { from: p, to: p, folder: '', ok: false, reason: n }] }];
      }, [PATH, NAME]);
      await page.click('#cl-preview');
      await h.waitText(page, '#cl-plan-ok', '1 / 2 项可移动');
    } },
  { view: 'tree', pick: ['#tr-pick-dir', '#tr-dir'],
    async extra(page) {
      await page.evaluate((n) => { window.__fake.rules.tree_render = [{ value: { text: n + '\n└── ' + n } }]; }, NAME);
      await page.click('#tr-gen');
      await h.waitText(page, '#tr-meta', '2 行');
    } },
];

for (const v of VIEWS) {
  test(`${v.view} at 920 x 620: a 200-character name stays inside`, async () => {
    const { page, errors } = await h.openView(browser, v.view, {
      setup: { tree: { '/root': { dirs: [], files: [[NAME, 1]] } } },
    });
    await page.setViewportSize({ width: 920, height: 620 });
    const seen = {};
    const pick = v.pick || [];
    for (let k = 0; k < pick.length; k += 2) await h.pickFolder(page, pick[k], pick[k + 1], DIR);
    if (v.files) {
      await page.click(v.files[0]);
      await h.waitText(page, '#fp-path', '/root');
      await page.click('.fp-row[data-kind="file"]');
      await page.click('#fp-confirm');
    }
    seen.picked = await faults(page);
    if (v.fill) await page.fill(...v.fill);
    if (v.start) {
      const job = await h.startJob(page, { button: v.start[0], cmd: v.start[1] });
      await job.progress(v.progress);
      seen.progress = await faults(page);
      await job.done(v.done);
      seen.results = await faults(page);
    }
    if (v.extra) {
      await v.extra(page);
      seen.more = await faults(page);
    }
    assert.deepEqual(Object.values(seen).flat(), [], JSON.stringify(seen));
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('the checksum table keeps its status on one line beside a long name', async () => {
  const { page } = await h.openView(browser, 'hash', { setup: { tree: { '/root': { dirs: [], files: [[NAME, 1]] } } } });
  await page.setViewportSize({ width: 920, height: 620 });
  await page.click('#hs-pick-files');
  await h.waitText(page, '#fp-path', '/root');
  await page.click('.fp-row[data-kind="file"]');
  await page.click('#fp-confirm');
  const job = await h.startJob(page, { button: '#hs-start', cmd: 'hash_start' });
  await job.done({ rows: [{ path: PATH, name: NAME, hash: 'ab'.repeat(32), size: 1, err: '' }], algo: 'SHA-256' });
  await page.fill('#hs-expected', 'cd');
  const lines = await page.evaluate(() => {
    const cell = document.querySelector('#hs-table tbody td');
    const range = document.createRange();
    range.selectNodeContents(cell);
    return [cell.textContent, new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size];
  });
  assert.deepEqual(lines, ['✗ 不匹配', 1]);
  await page.close();
});
