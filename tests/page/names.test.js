'use strict';
// What a screen reader names in the result lists: each row's check box by
// the row's file or folder, and each "打开位置" button by the path it opens,
// so that a list reads as its entries rather than as the same box and the
// same button over and over.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

// Two entries of the same name in two folders: only the path tells them apart.
const A = '/root/a/same name.txt';
const B = '/root/b/same name.txt';
const file = (path) => ({ path, name: path.split('/').pop(), size: 10, modified: 0 });

// [view, its pick button, label and start button, start command, done payload, the
// paths whose boxes are named, the paths whose "打开位置" buttons are named]
const VIEWS = [
  ['search', ['#se-pick-dir', '#se-dir', '#se-start'], 'search_start',
    { hits: [{ ...file(A), matchLine: null }, { ...file(B), matchLine: [3, 'x'] }], truncated: false }, [A, B], [A, B]],
  ['dup', ['#dp-pick-dir', '#dp-dir', '#dp-start'], 'dup_start',
    { groups: [{ hash: 'f'.repeat(64), size: 10, files: [file(A), file(B)] }] }, [A, B], []],
  ['similar', ['#sm-pick-dir', '#sm-dir', '#sm-start'], 'similar_start',
    { report: { groups: [{ images: [{ ...file(A), distance: 0 }, { ...file(B), distance: 3 }] }], scanned: 2, failed: 0 } }, [A, B], []],
  ['empty', ['#em-pick-dir', '#em-dir', '#em-start'], 'empty_start', { count: 2, dirs: [A, B] }, [A, B], []],
  ['junk', ['#jk-pick-dir', '#jk-dir', '#jk-start'], 'junk_start',
    { report: { items: [{ path: A, group: 'temp', size: 1 }, { path: B, group: 'temp', size: 1 }], count: 2, totalBytes: 2,
      skippedOwned: 0, skippedAge: 0, skippedProtected: 0 } }, [A, B], []],
  ['disk', ['#dk-pick-dir', '#dk-dir', '#dk-start'], 'disk_start',
    { report: { root: '/root', totalSize: 20, totalFiles: 2, children: [{ ...file(A), isDir: true, files: 1 }],
      largest: [{ path: B, name: 'same name.txt', size: 10 }] } }, [], [A, B]],
];

test('every row\'s check box is named by its path, every "打开位置" by the path it opens', async () => {
  const { page, errors } = await h.openPage(browser);
  for (const [view, pick, cmd, payload, boxes, opens] of VIEWS) {
    await page.click(`.nav-item[data-view="${view}"]`);
    const [button, label, start] = pick;
    await h.pickFolder(page, button, label);
    if (view === 'search') await page.fill('#se-name', 'same');
    const job = await h.startJob(page, { button: start, cmd, id: view });
    await job.done(payload);
    const section = page.locator('#view-' + view);
    const named = (role) => section.locator(role === 'checkbox' ? 'input[type="checkbox"][data-i], input[type="checkbox"][data-f]'
      : 'button.mini:text-is("打开位置")').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
    assert.deepEqual(await named('checkbox'), boxes, view);
    assert.deepEqual(await named('button'), opens.map((p) => '打开位置：' + p), view);
    // The names a screen reader computes from them.
    for (const p of boxes) assert.equal(await section.getByRole('checkbox', { name: p, exact: true }).count(), 1, `${view} ${p}`);
    for (const p of opens) {
      assert.equal(await section.getByRole('button', { name: '打开位置：' + p, exact: true }).count(), 1, `${view} ${p}`);
    }
  }
  assert.deepEqual(errors, []);
  await page.close();
});
