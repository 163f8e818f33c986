'use strict';
// The in-page file browser in its three modes, fed by a small fake folder tree.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const TREE = {
  '/': { dirs: ['home', 'media', 'root', 'tmp'], files: [] },
  '/root': { dirs: ['.cfg', 'docs', 'empty'], files: [['.hidden', 1], ['a.txt', 10], ['B.TXT', 2048], ['back\\slash.txt', 5], ['pic.png', 7]] },
  '/root/docs': { dirs: [], files: [['d1.md', 3], ['d2.md', 4]] },
  '/root/empty': { dirs: [], files: [] },
  '/home': { dirs: ['me'], files: [] },
  '/home/me': { dirs: [], files: [] },
  '/media': { dirs: ['usb'], files: [] },
  '/media/usb': { dirs: [], files: [] },
  '/tmp': { dirs: ['t'], files: [] },
  '/tmp/t': { dirs: [], files: [] },
};

const rowNames = (page) => page.locator('#fp-list .fp-row').allTextContents();
const browseArgs = async (page) => (await h.calls(page, 'browse_dir')).map((c) => c.args);

async function open(opts = {}) {
  const setup = { tree: JSON.parse(JSON.stringify(TREE)), volumes: ['/', '/media/usb'], rules: opts.rules || {} };
  return h.openPage(browser, { setup, probe: opts.probe, dialogs: opts.dialogs });
}

// Folder mode, opened the way a view opens it; waits for the home listing
// unless the listings are held back.
async function openDir(page, held = false) {
  await page.click('.nav-item[data-view="dup"]');
  await page.click('#dp-pick-dir');
  if (!held) await h.waitText(page, '#fp-path', '/root');
}

// The other modes: no finished view opens them yet, so the test calls the dialog.
async function openMode(page, opts) {
  await page.evaluate((o) => {
    window.__result = undefined;
    window.__probe.fileDialog(o).then((r) => { window.__result = r; });
  }, opts);
  await h.waitText(page, '#fp-path', '/root');
}
const result = (page) => page.evaluate(() => window.__result);

test('folder mode: home listing without files, single click names a sub-folder, confirm returns it', async () => {
  const { page } = await open();
  await openDir(page);
  assert.deepEqual(await browseArgs(page), [{ path: null, showFiles: false, skipHidden: true }]);
  assert.equal(await h.text(page, '#fp-title'), '选择目录');
  assert.equal(await h.text(page, '#fp-confirm'), '选择当前目录');
  assert.equal(await h.isHidden(page, '#fp-saverow'), true);
  assert.equal(await page.locator('#fp-list.fp-pickable').count(), 0);
  assert.deepEqual(await rowNames(page), ['↩️..（上一级）', '📁docs', '📁empty']);

  await page.click('#fp-list .fp-row:has-text("docs")');
  assert.equal(await page.inputValue('#fp-path'), '/root/docs');
  assert.equal((await browseArgs(page)).length, 1, 'a single click lists nothing');
  assert.equal(await page.locator('#fp-list .selected').count(), 0);
  await page.click('#fp-confirm');
  assert.equal(await h.isHidden(page, '#fp-modal'), true);
  assert.equal(await h.text(page, '#dp-dir'), '/root/docs');

  // The next dialog opens at home again; an empty folder says so.
  await page.click('#dp-pick-dir');
  await h.waitText(page, '#fp-path', '/root');
  assert.equal((await browseArgs(page))[1].path, null);
  await page.dblclick('#fp-list .fp-row:has-text("empty")');
  await h.waitText(page, '#fp-path', '/root/empty');
  assert.deepEqual(await rowNames(page), ['↩️..（上一级）', '（空）']);
  await page.fill('#fp-path', '');
  await page.click('#fp-confirm');
  assert.equal(await h.text(page, '#dp-dir'), '/root/docs', 'an empty path picks nothing');
  await page.close();
});

test('up button: the last name and one "/" go; root and a doubled "/" stay', async () => {
  const { page } = await open();
  await openDir(page);
  const cases = [
    ['/home/me', '/home/'], ['/home/me/', '/home/'], ['/home', '/'], ['/', '/'], ['', '/'],
    ['a\\b', '/'], ['/root/back\\slash', '/root/'], ['/x//', '/x//'],
  ];
  for (const [from, to] of cases) {
    await page.fill('#fp-path', from);
    const before = (await browseArgs(page)).length;
    await page.click('#fp-up');
    const args = await browseArgs(page);
    assert.equal(args.length, before + 1);
    assert.equal(args.at(-1).path, to, `up from ${JSON.stringify(from)}`);
  }
  await page.close();
});

test('a double-click on the up row goes up one level only', async () => {
  const { page } = await open();
  await openDir(page);
  await page.dblclick('#fp-list .fp-row:has-text("docs")');
  await h.waitText(page, '#fp-path', '/root/docs');
  await page.dblclick('#fp-list .fp-row:has-text("上一级")');
  await h.waitText(page, '#fp-path', '/root');
  await h.flush(page);
  assert.deepEqual((await browseArgs(page)).map((a) => a.path), [null, '/root/docs', '/root']);
  assert.equal(await page.inputValue('#fp-path'), '/root');

  // Up to the root, whose listing has no up row: the second click lands on
  // the first folder drawn in its place, which must not be opened or named.
  await page.fill('#fp-path', '/home');
  await page.press('#fp-path', 'Enter');
  await h.waitText(page, '#fp-path', '/home');
  await page.dblclick('#fp-list .fp-row:has-text("上一级")');
  await h.waitText(page, '#fp-path', '/');
  await h.flush(page);
  assert.deepEqual((await browseArgs(page)).map((a) => a.path).slice(3), ['/home', '/']);
  assert.equal(await page.inputValue('#fp-path'), '/');
  await page.close();
});

test('a double-click joins the listed path and the name with one "/"', async () => {
  const { page } = await open();
  await openDir(page);
  await page.evaluate(() => {
    window.__fake.tree['/tmp/t\\'] = { dirs: ['u'] };
    window.__fake.tree['/tmp/t\\/u'] = { dirs: [] };
  });
  const cases = [['/home/', 'me', '/home/me'], ['/', 'tmp', '/tmp'], ['/tmp/t\\', 'u', '/tmp/t\\/u']];
  for (const [listed, name, want] of cases) {
    await page.fill('#fp-path', listed);
    await page.press('#fp-path', 'Enter');
    await h.waitText(page, '#fp-path', listed);
    await page.dblclick(`#fp-list .fp-row:has-text("${name}")`);
    await h.waitText(page, '#fp-path', want);
    assert.equal((await browseArgs(page)).at(-1).path, want, `${name} in ${listed}`);
  }
  await page.close();
});

test('quick access: places and volumes, asked once per page', async () => {
  const { page } = await open();
  await openDir(page);
  await page.waitForFunction(() => document.querySelectorAll('#fp-quick button').length === 6);
  assert.deepEqual(await page.locator('#fp-quick button').allTextContents(),
    ['🏠 主目录', '桌面', '文稿', '下载', '💽 /', '💽 /media/usb']);
  assert.equal(await page.locator('#fp-quick button').nth(5).getAttribute('title'), '/media/usb');
  await page.click('#fp-quick button:has-text("/media/usb")');
  await h.waitText(page, '#fp-path', '/media/usb');
  await page.click('#fp-cancel');
  await page.click('#dp-pick-dir');
  await h.waitText(page, '#fp-path', '/root');
  assert.equal((await h.calls(page, 'browse_quick_access')).length, 1);
  await page.close();
});

test('hidden entries: the box lists the same folder again with them', async () => {
  const { page } = await open();
  await openDir(page);
  await page.check('#fp-hidden');
  await page.waitForFunction(() => document.querySelectorAll('#fp-list .fp-row').length === 4);
  assert.deepEqual((await browseArgs(page)).at(-1), { path: '/root', showFiles: false, skipHidden: false });
  assert.deepEqual(await rowNames(page), ['↩️..（上一级）', '📁.cfg', '📁docs', '📁empty']);
  await page.close();
});

test('a listing answered after a newer one was asked for is dropped', async () => {
  const { page } = await open({ rules: { browse_dir: 'hold' } });
  await openDir(page, true);
  await page.fill('#fp-path', '/tmp');
  await page.press('#fp-path', 'Enter');
  await page.fill('#fp-path', '/nope');
  await page.press('#fp-path', 'Enter');
  const listing = (path, dirs) => ({ value: { path, parent: '/', name: path, dirs: dirs.map((name) => ({ name, isDir: true, size: 0 })), files: [] } });
  // Answers arrive out of order: the newest request (/nope) fails last of all.
  await h.settle(page, 'browse_dir', 1, listing('/tmp', ['t']));
  await h.settle(page, 'browse_dir', 0, listing('/root', ['docs']));
  await h.flush(page);
  assert.deepEqual(await rowNames(page), []);
  assert.equal(await page.inputValue('#fp-path'), '/nope');
  await h.settle(page, 'browse_dir', 2, { error: '不是目录: /nope' });
  await h.waitText(page, '#fp-status', '不是目录: /nope');
  assert.equal(await page.inputValue('#fp-path'), '/nope');

  // Now the user opens /tmp again; an older answer still on its way loses.
  await page.fill('#fp-path', '/root');
  await page.press('#fp-path', 'Enter');
  await page.fill('#fp-path', '/tmp');
  await page.press('#fp-path', 'Enter');
  await h.settle(page, 'browse_dir', 4, listing('/tmp', ['t']));
  await h.waitText(page, '#fp-path', '/tmp');
  await h.settle(page, 'browse_dir', 3, listing('/root', ['docs']));
  await h.flush(page);
  assert.equal(await page.inputValue('#fp-path'), '/tmp');
  assert.deepEqual(await rowNames(page), ['↩️..（上一级）', '📁t']);
  assert.equal(await h.text(page, '#fp-status'), '');
  await page.close();
});

test('new folder: trimmed name under the clicked folder, listed again, failures in the status line', async () => {
  const { page } = await open();
  await openDir(page);
  await page.fill('#fp-newname', '   ');
  await page.click('#fp-new');
  assert.deepEqual(await h.calls(page, 'create_folder'), []);

  await page.click('#fp-list .fp-row:has-text("docs")');
  await page.fill('#fp-newname', '  新建  ');
  await page.click('#fp-new');
  await h.waitText(page, '#fp-status', '已创建：/root/docs/新建');
  assert.deepEqual((await h.calls(page, 'create_folder')).map((c) => c.args), [{ parent: '/root/docs', name: '新建' }]);
  assert.equal(await page.inputValue('#fp-newname'), '');
  assert.deepEqual(await rowNames(page), ['↩️..（上一级）', '📁新建']);

  await page.fill('#fp-newname', '新建');
  await page.click('#fp-new');
  await h.waitText(page, '#fp-status', '同名文件或文件夹已存在');
  assert.equal(await page.inputValue('#fp-newname'), '新建');
  await page.close();
});

test('multi mode: files of two folders in click order, marks kept across listings', async () => {
  const { page } = await open({ probe: true });
  await openMode(page, { mode: 'multi' });
  assert.equal(await h.text(page, '#fp-title'), '选择文件');
  assert.equal(await h.text(page, '#fp-confirm'), '确定');
  assert.equal(await page.locator('#fp-list.fp-pickable').count(), 1);
  assert.deepEqual(await rowNames(page),
    ['↩️..（上一级）', '📁docs', '📁empty', '📄a.txt10 B', '📄B.TXT2.0 KB', '📄back\\slash.txt5 B', '📄pic.png7 B']);

  await page.click('#fp-confirm');
  assert.equal(await h.text(page, '#fp-status'), '未选择任何文件');
  assert.equal(await h.isHidden(page, '#fp-modal'), false);

  const row = (name) => page.locator('#fp-list .fp-row', { has: page.locator('.fp-name', { hasText: name }) });
  await row('B.TXT').click();
  await row('docs').click(); // a folder's single click does nothing here
  await row('docs').dblclick();
  await h.waitText(page, '#fp-path', '/root/docs');
  await row('d2.md').click();
  await row('d1.md').click();
  await row('d2.md').click(); // out again ...
  await row('d2.md').click(); // ... and back, now last
  assert.equal(await h.text(page, '#fp-status'), '已选 3 个');
  await row('d1.md').dblclick(); // two clicks: out and back in, now last
  assert.equal(await h.text(page, '#fp-status'), '已选 3 个');
  await row('上一级').click();
  await h.waitText(page, '#fp-path', '/root');
  assert.deepEqual(await page.locator('#fp-list .selected .fp-name').allTextContents(), ['B.TXT']);
  await row('back').click();
  await page.click('#fp-confirm');
  assert.equal(await h.isHidden(page, '#fp-modal'), true);
  assert.deepEqual(await result(page), {
    paths: ['/root/B.TXT', '/root/docs/d2.md', '/root/docs/d1.md', '/root/back\\slash.txt'],
    names: ['B.TXT', 'd2.md', 'd1.md', 'back\\slash.txt'],
  });

  // Cancelled: two empty lists. A name filter ignores case.
  await openMode(page, { mode: 'multi', filterExts: ['.txt'] });
  assert.deepEqual(await page.locator('#fp-list .fp-file .fp-name').allTextContents(), ['a.txt', 'B.TXT', 'back\\slash.txt']);
  assert.equal(await page.locator('#fp-list .selected').count(), 0, 'the selection starts empty');
  await row('a.txt').click();
  await page.click('#fp-cancel');
  assert.deepEqual(await result(page), { paths: [], names: [] });
  await page.close();
});

// Esc answers as 取消 does in every mode, from the path field or from
// nowhere in particular, after something was chosen.
test('Esc closes the browser as 取消 would', async () => {
  const { page } = await open({ probe: true });
  const cases = [
    { mode: 'dir', choose: '#fp-list .fp-row:has-text("docs")', from: '#fp-path', want: { path: null } },
    { mode: 'multi', choose: '#fp-list .fp-row:has-text("a.txt")', from: 'body', want: { paths: [], names: [] } },
    { mode: 'save', choose: '#fp-list .fp-row:has-text("pic.png")', from: '#fp-filename', want: { path: null } },
  ];
  for (const c of cases) {
    await openMode(page, { mode: c.mode, defaultName: 'n' });
    await page.click(c.choose);
    await page.focus(c.from);
    await page.keyboard.press('Escape');
    assert.equal(await h.isHidden(page, '#fp-modal'), true, c.mode);
    assert.deepEqual(await result(page), c.want, c.mode);
  }
  // Through a view: the folder picked before stays.
  await openDir(page);
  await page.fill('#fp-path', '/tmp');
  await page.click('#fp-confirm');
  await page.click('#dp-pick-dir');
  await h.waitText(page, '#fp-path', '/root');
  await page.click('#fp-list .fp-row:has-text("docs")');
  await page.keyboard.press('Escape');
  assert.equal(await h.isHidden(page, '#fp-modal'), true);
  assert.equal(await h.text(page, '#dp-dir'), '/tmp');
  await page.close();
});

test('save mode: name required and trimmed, joined with the folder, replacing a listed file asks', async () => {
  const asked = [];
  const { page } = await open({
    probe: true,
    dialogs: (type, msg) => { asked.push(msg); return asked.length > 1; },
  });
  await openMode(page, { mode: 'save', defaultName: 'SHA256SUMS.txt' });
  assert.equal(await h.text(page, '#fp-title'), '保存文件');
  assert.equal(await h.text(page, '#fp-confirm'), '保存');
  assert.equal(await h.isHidden(page, '#fp-saverow'), false);
  assert.equal(await page.inputValue('#fp-filename'), 'SHA256SUMS.txt');

  await page.fill('#fp-filename', '   ');
  await page.click('#fp-confirm');
  assert.equal(await h.text(page, '#fp-status'), '请填写文件名');
  assert.equal(await h.isHidden(page, '#fp-modal'), false);

  // A click on a file lends its name; the folder stays the path.
  await page.click('#fp-list .fp-row:has-text("a.txt")');
  assert.equal(await page.inputValue('#fp-filename'), 'a.txt');
  assert.equal(await page.inputValue('#fp-path'), '/root');
  await page.click('#fp-confirm');
  assert.deepEqual(asked, ['a.txt 已存在，要替换它吗？']);
  assert.equal(await h.isHidden(page, '#fp-modal'), false, 'declined: still open');
  await page.click('#fp-confirm');
  assert.equal(asked.length, 2);
  assert.deepEqual(await result(page), { path: '/root/a.txt' });

  await openMode(page, { mode: 'save', defaultName: 'x' });
  await page.fill('#fp-path', '/');
  await page.press('#fp-path', 'Enter');
  await h.waitText(page, '#fp-path', '/');
  await page.fill('#fp-filename', '  out.txt ');
  await page.click('#fp-confirm');
  assert.deepEqual(await result(page), { path: '/out.txt' });
  assert.equal(asked.length, 2, 'a new name asks nothing');

  await openMode(page, { mode: 'save' });
  assert.equal(await page.inputValue('#fp-filename'), '');
  await page.click('#fp-cancel');
  assert.deepEqual(await result(page), { path: null });
  await page.close();
});

test('a folder of 3,000 entries: a screenful of rows, every one reached by scrolling', async () => {
  const files = Array.from({ length: 3000 }, (_, k) => ['f' + String(k).padStart(4, '0') + '.txt', k]);
  const { page } = await h.openPage(browser, { probe: true, setup: { tree: { '/root': { dirs: ['sub'], files }, '/root/sub': { dirs: [], files: [] } } } });
  await openMode(page, { mode: 'multi' });
  const drawn = () => page.locator('#fp-list .fp-row').count();
  assert.ok(await drawn() < 80, `${await drawn()} rows in the page`);
  await page.evaluate(async () => {
    const list = document.getElementById('fp-list');
    list.scrollTop = list.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  assert.deepEqual((await rowNames(page)).slice(-1), ['📄f2999.txt2.9 KB']);
  await page.click('#fp-list .fp-row:has-text("f2999.txt")');
  await page.evaluate(async () => {
    const list = document.getElementById('fp-list');
    list.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  await page.click('#fp-list .fp-row:has-text("f0000.txt")');
  assert.equal(await h.text(page, '#fp-status'), '已选 2 个');
  await page.click('#fp-confirm');
  assert.deepEqual(await result(page), { paths: ['/root/f2999.txt', '/root/f0000.txt'], names: ['f2999.txt', 'f0000.txt'] });
  await page.close();
});

// Where the keyboard's focus is: an element's id, or its tag.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el.id || el.tagName.toLowerCase();
});
// The list's current option, as assistive technology reads it.
const current = (page) => page.evaluate(() => {
  const list = document.getElementById('fp-list');
  const row = document.getElementById(list.getAttribute('aria-activedescendant'));
  return row && row.classList.contains('active') ? row.textContent : null;
});

test('keyboard: the browser takes the focus, keeps Tab inside, opens folders by arrows and Enter, and gives the focus back', async () => {
  const { page } = await open();
  await page.click('.nav-item[data-view="dup"]');
  await page.focus('#dp-pick-dir');
  await page.keyboard.press('Enter');
  await h.waitText(page, '#fp-path', '/root');
  assert.equal(await focused(page), 'fp-list');
  assert.equal(await current(page), '↩️..（上一级）');

  // Tab and Shift+Tab go round the browser's controls, and only those.
  const round = [];
  for (let k = 0; k < 40; k++) {
    await page.keyboard.press('Tab');
    round.push(await page.evaluate(() => [document.getElementById('fp-modal').contains(document.activeElement),
      document.activeElement.id || document.activeElement.textContent]));
  }
  assert.ok(round.every(([inside]) => inside), JSON.stringify(round));
  const stops = round.findIndex(([, id], k) => k > 0 && id === round[0][1]);
  assert.ok(stops > 5, `${stops} stops`);
  assert.deepEqual(round.slice(stops, 2 * stops), round.slice(0, stops));
  // From the last control to the first and back.
  await page.focus('#fp-confirm');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '🏠 主目录');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'fp-confirm');

  // Down to docs and in; the note of an empty folder opens nothing; up and out.
  await page.focus('#fp-list');
  await page.keyboard.press('ArrowDown');
  assert.equal(await current(page), '📁docs');
  await page.keyboard.press('Enter');
  await h.waitText(page, '#fp-path', '/root/docs');
  assert.equal(await current(page), '↩️..（上一级）');
  await page.keyboard.press('End');
  assert.equal(await current(page), '（空）');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  await h.waitText(page, '#fp-path', '/root');
  assert.deepEqual((await browseArgs(page)).map((a) => a.path), [null, '/root/docs', '/root']);
  // Space names a folder as a click does; Enter on the confirm button picks it.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await current(page), '📁empty');
  await page.keyboard.press(' ');
  assert.equal(await page.inputValue('#fp-path'), '/root/empty');
  await page.focus('#fp-confirm');
  await page.keyboard.press('Enter');
  assert.equal(await h.isHidden(page, '#fp-modal'), true);
  assert.equal(await h.text(page, '#dp-dir'), '/root/empty');
  assert.equal(await focused(page), 'dp-pick-dir');

  // Closed by Esc, the focus goes back to the button too.
  await page.keyboard.press('Enter');
  await h.waitText(page, '#fp-path', '/root');
  assert.equal(await focused(page), 'fp-list');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'dp-pick-dir');
  await page.close();
});

async function tabFrom(page, shift, tab) {
  await h.sendTab(page, shift, tab);
  return page.evaluate(() => document.activeElement.id || document.activeElement.textContent);
}

test('keyboard: Tab as every engine reports it stays inside; the close question over the browser takes the keys', async () => {
  const { page } = await open();
  await openDir(page);
  for (const tab of h.ENGINE_TABS) {
    await page.focus('#fp-quick button');
    assert.deepEqual([await tabFrom(page, true, tab), await tabFrom(page, false, tab), await tabFrom(page, false, tab)],
      ['fp-confirm', '🏠 主目录', '桌面'], tab.join());
  }

  // The close question comes over the open browser: the keys are its own,
  // Esc answers neither box, and its answer gives the focus back inside the
  // browser, whose Esc then closes it.
  await page.focus('#fp-path');
  await h.emit(page, 'close-ask', null);
  assert.equal(await focused(page), 'close-tray');
  for (let k = 0; k < 5; k++) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.getElementById('close-ask-modal').contains(document.activeElement)), true);
  await page.keyboard.press('Escape');
  assert.deepEqual([await h.isHidden(page, '#close-ask-modal'), await h.isHidden(page, '#fp-modal')], [false, false]);
  await page.click('#close-tray');
  assert.equal(await focused(page), 'fp-path');
  await page.keyboard.press('Escape');
  assert.equal(await h.isHidden(page, '#fp-modal'), true);
  assert.equal(await focused(page), 'dp-pick-dir');
  await page.close();
});

test('keyboard in a long listing: End reaches the last row, drawn and in view; Space chooses a file, Enter opens a folder', async () => {
  const files = Array.from({ length: 3000 }, (_, k) => ['f' + String(k).padStart(4, '0') + '.txt', k]);
  const dirs = Array.from({ length: 40 }, (_, k) => 'd' + String(k).padStart(2, '0'));
  const tree = { '/root': { dirs, files } };
  dirs.forEach((d) => { tree['/root/' + d] = { dirs: [], files: [] }; });
  const { page } = await h.openPage(browser, { probe: true, setup: { tree } });
  await openMode(page, { mode: 'multi' });
  await page.focus('#fp-list');
  await page.keyboard.press('End');
  assert.equal(await current(page), '📄f2999.txt2.9 KB');
  const inView = () => page.evaluate(() => {
    const list = document.getElementById('fp-list').getBoundingClientRect();
    const row = document.querySelector('#fp-list .fp-row.active').getBoundingClientRect();
    return row.top >= list.top && row.bottom <= list.bottom;
  });
  assert.equal(await inView(), true);
  await page.keyboard.press(' ');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  assert.equal(await h.text(page, '#fp-status'), '已选 2 个');
  assert.deepEqual(await page.locator('#fp-list .fp-row[aria-selected="true"]').allTextContents(),
    ['📄f2998.txt2.9 KB', '📄f2999.txt2.9 KB']);
  // Back to the top, past the way up to the first folder, and into it.
  await page.keyboard.press('Home');
  assert.equal(await inView(), true);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await h.waitText(page, '#fp-path', '/root/d00');
  await page.click('#fp-confirm');
  assert.deepEqual(await result(page), { paths: ['/root/f2999.txt', '/root/f2998.txt'], names: ['f2999.txt', 'f2998.txt'] });
  await page.close();
});
