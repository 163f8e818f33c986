'use strict';
// A change of files in progress (a trash, an apply or undo, a fix, a move)
// shows as running: its buttons are disabled until the answer, a second
// click sends nothing and asks nothing, and the result is that of the one
// call that was made.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const file = (path) => ({ path, name: path.split('/').pop(), size: 10, modified: 0 });
const moved = (from) => ({ from, to: from + '.new', newName: 'x', ok: true, reason: '' });
const applied = { value: { results: [{ from: '/root/a', to: '/root/b', ok: true, reason: '' }], summary: { done: 1, total: 1 } } };
const trashed = { value: { ok: 2, failed: [] } };

// A view brought to where `button` starts its step, which calls `cmd`
// (held until the test answers it with `answer`); `buttons` are disabled
// while it runs; `shows` is where the result is then read, and what it says;
// `keyboard` where the focus is then: the button, another button of the
// step where the step took its own away, or the view's heading where a new
// scan took the result away.
const CASES = [
  {
    view: 'dup', button: '#dp-trash', cmd: 'trash_paths', answer: trashed, buttons: ['#dp-trash'],
    async reach(page) {
      await h.pickFolder(page, '#dp-pick-dir', '#dp-dir');
      const job = await h.startJob(page, { button: '#dp-start', cmd: 'dup_start' });
      await job.done({ groups: [{ hash: 'a'.repeat(64), size: 10, files: ['/r/1', '/r/2', '/r/3'].map(file) }] });
    },
    shows: ['alert', '已移入废纸篓 2 个'],
    keyboard: 'heading',
  },
  {
    view: 'similar', button: '#sm-trash', cmd: 'trash_paths', answer: trashed, buttons: ['#sm-trash'],
    async reach(page) {
      await h.pickFolder(page, '#sm-pick-dir', '#sm-dir');
      const job = await h.startJob(page, { button: '#sm-start', cmd: 'similar_start' });
      const images = ['/r/1.jpg', '/r/2.jpg', '/r/3.jpg'].map((p) => ({ ...file(p), distance: 1 }));
      await job.done({ report: { groups: [{ images }], scanned: 3, failed: 0 } });
    },
    shows: ['alert', '已移入废纸篓 2 个'],
    keyboard: 'heading',
  },
  {
    view: 'empty', button: '#em-trash', cmd: 'trash_paths', answer: trashed, buttons: ['#em-trash'],
    async reach(page) {
      await h.pickFolder(page, '#em-pick-dir', '#em-dir');
      const job = await h.startJob(page, { button: '#em-start', cmd: 'empty_start' });
      await job.done({ count: 2, dirs: ['/r/a/b', '/r/a'] });
    },
    shows: ['#em-action-hint', '已移入废纸篓 2 个'],
    keyboard: '#em-trash',
  },
  {
    view: 'junk', button: '#jk-trash', cmd: 'trash_paths', answer: trashed, buttons: ['#jk-trash'],
    async reach(page) {
      await h.pickFolder(page, '#jk-pick-dir', '#jk-dir');
      const job = await h.startJob(page, { button: '#jk-start', cmd: 'junk_start' });
      const items = ['/r/a.tmp', '/r/b.tmp'].map((p) => ({ ...file(p), group: 'temp' }));
      await job.done({ report: { items, count: 2, totalBytes: 20, skippedOwned: 0, skippedAge: 0, skippedProtected: 0 } });
    },
    shows: ['#jk-action-hint', '已移入废纸篓 2 个'],
    keyboard: '#jk-trash',
  },
  {
    view: 'hygiene', button: '#hy-fix', cmd: 'hygiene_fix', buttons: ['#hy-fix'],
    answer: { value: { results: [], summary: { done: 1, total: 1 } } },
    async reach(page) {
      await h.pickFolder(page, '#hy-pick-dir', '#hy-dir');
      const job = await h.startJob(page, { button: '#hy-start', cmd: 'hygiene_start' });
      await job.done({ issues: [{ path: '/r/a ', name: 'a ', issues: ['x'], suggested: 'a', fixable: true }] });
    },
    shows: ['#hy-summary', '已修复 1/1'],
    keyboard: '#hy-fix',
  },
  {
    view: 'rename', button: '#rn-apply', cmd: 'rename_apply', answer: applied, buttons: ['#rn-apply', '#rn-undo'],
    async reach(page) {
      await page.evaluate(() => {
        window.__fake.rules.list_dir = [{ value: { files: [{ name: 'a', path: '/root/a', size: 1 }] } }];
        window.__fake.rules.rename_preview = [{ value: [{ from: '/root/a', to: '/root/b', newName: 'b', ok: true, reason: '' }] }];
      });
      await page.click('#rn-pick-dir');
      await h.waitText(page, '#fp-path', '/root');
      await page.click('#fp-confirm');
      await h.flush(page);
      await page.click('#rn-preview');
      await h.waitText(page, '#rn-apply', '执行重命名（1 项）');
    },
    shows: ['#rn-result', '完成 1/1'],
    keyboard: '#rn-undo',
  },
  {
    view: 'classify', button: '#cl-apply', cmd: 'classify_apply', answer: applied, buttons: ['#cl-apply', '#cl-undo'],
    async reach(page) {
      await page.evaluate(() => {
        window.__fake.rules.classify_preview = [{ value: [{ from: '/root/a', to: '/root/x/a', folder: 'x', ok: true, reason: '' }] }];
      });
      await h.pickFolder(page, '#cl-pick-dir', '#cl-dir');
      await page.click('#cl-preview');
      await h.waitText(page, '#cl-apply', '执行归类（1 项）');
    },
    shows: ['#cl-result', '完成 1/1'],
    keyboard: '#cl-undo',
  },
  {
    view: 'search', button: '#se-copy', cmd: 'transfer_plan', buttons: ['#se-move', '#se-copy'], asksAfter: true,
    answer: { value: [moved('/root/a')] },
    async reach(page) {
      await page.evaluate(() => { window.__fake.tree['/root'] = { dirs: ['out'], files: [] }; window.__fake.tree['/root/out'] = { dirs: [], files: [] }; });
      await h.pickFolder(page, '#se-pick-dir', '#se-dir');
      await page.fill('#se-name', 'a');
      const job = await h.startJob(page, { button: '#se-start', cmd: 'search_start' });
      await job.done({ hits: [file('/root/a')], truncated: false });
      await h.pickFolder(page, '#se-pick-target', '#se-target', '/root/out');
      await page.evaluate(() => { window.__fake.rules.transfer_start = [{ value: { jobId: 't1' } }]; });
    },
    // The move runs on as a job: the buttons wait for its end.
    async finish(page) {
      await h.flush(page);
      assert.equal(await page.evaluate(() => document.getElementById('se-copy').disabled), true, 'while the copy runs');
      await h.jobOf(page, 'transfer', 't1').done({ summary: { done: 1, total: 1 }, results: [] });
    },
    shows: ['#se-action-hint', '复制完成 1/1'],
    keyboard: 'heading',
  },
];

for (const c of CASES) {
  test(`${c.view}: a second click while ${c.cmd} runs does nothing; the keyboard stays in the view`, async () => {
    const { page, dialogs, errors } = await h.openView(browser, c.view, { setup: { rules: { [c.cmd]: 'hold' } } });
    await c.reach(page);
    const disabled = () => page.evaluate((ids) => ids.map((s) => document.querySelector(s).disabled), c.buttons);
    assert.deepEqual(await disabled(), c.buttons.map(() => false), 'ready');
    await page.focus(c.button);
    await page.keyboard.press('Enter');
    // The question comes first, or (for a move) after the plan.
    const asked = c.asksAfter ? 0 : 1;
    await h.until(() => dialogs.length === asked);
    await h.flush(page);
    assert.deepEqual(await disabled(), c.buttons.map(() => true), 'running');
    // A click on the disabled button, and one dispatched to it all the same.
    await page.click(c.button, { force: true });
    await page.evaluate((s) => document.querySelector(s).dispatchEvent(new MouseEvent('click', { bubbles: true })), c.button);
    await h.flush(page);
    assert.equal(dialogs.length, asked, 'no second question');
    assert.equal((await h.calls(page, c.cmd)).length, 1, 'one call');

    await h.settle(page, c.cmd, 0, c.answer);
    await h.flush(page);
    if (c.finish) await c.finish(page);
    const [where, said] = c.shows;
    if (where === 'alert') await h.until(() => dialogs.some((d) => d.type === 'alert'));
    assert.equal(where === 'alert' ? dialogs.find((d) => d.type === 'alert').message : await h.text(page, where), said);
    assert.equal((await disabled())[0], false, 'usable again');
    assert.equal(await page.evaluate(() => {
      const el = document.activeElement;
      return el.tagName === 'H1' ? 'heading' : '#' + el.id;
    }), c.keyboard, 'where the keyboard is');
    assert.deepEqual(errors, []);
    await page.close();
  });
}
