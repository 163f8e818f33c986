'use strict';
// The page shell: navigation, the version line, the close question, preview
// mode, and the formatters as the page renders them.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

async function activeView(page) {
  return page.evaluate(() => ({
    views: Array.from(document.querySelectorAll('section.view.active')).map((s) => s.id),
    nav: Array.from(document.querySelectorAll('.nav-item.active')).map((n) => n.dataset.view),
  }));
}

test('navigation: icon, label and home card switch the view and mark one item', async () => {
  const { page, errors } = await h.openPage(browser);
  assert.deepEqual(await activeView(page), { views: ['view-home'], nav: ['home'] });

  await page.click('.nav-item[data-view="dup"] .ico');
  assert.deepEqual(await activeView(page), { views: ['view-dup'], nav: ['dup'] });

  await page.click('.nav-item[data-view="hygiene"]');
  assert.deepEqual(await activeView(page), { views: ['view-hygiene'], nav: ['hygiene'] });

  await page.click('.nav-item[data-view="home"]');
  await page.click('.home-card[data-goto="disk"] h3');
  assert.deepEqual(await activeView(page), { views: ['view-disk'], nav: ['disk'] });

  // The navigation's own padding, outside every item, changes nothing.
  const box = await page.locator('#nav').boundingBox();
  await page.mouse.click(box.x + 2, box.y + 2);
  assert.deepEqual(await activeView(page), { views: ['view-disk'], nav: ['disk'] });

  // Thirteen items, twelve cards, and a section for each key.
  const keys = await page.evaluate(() => ({
    nav: Array.from(document.querySelectorAll('.nav-item')).map((n) => n.dataset.view),
    cards: Array.from(document.querySelectorAll('.home-card')).map((c) => c.dataset.goto),
    sections: Array.from(document.querySelectorAll('main > section.view')).map((s) => s.id),
  }));
  assert.equal(keys.nav.length, 13);
  assert.deepEqual(keys.cards, keys.nav.slice(1));
  assert.deepEqual(keys.sections, keys.nav.map((k) => 'view-' + k));
  assert.deepEqual(errors, []);
  await page.close();
});

const NAV_LABELS = ['首页', '文件搜索', '重复文件', '批量重命名', '磁盘空间', '智能归类', '垃圾清扫', '相似图片', '空目录清理',
  '目录对比', '哈希校验', '目录树导出', '文件名体检'];
const CARD_TITLES = ['文件搜索', '重复文件查找', '批量重命名', '磁盘空间分析', '智能归类', '垃圾清扫', '相似图片查找', '空目录清理',
  '目录对比', '哈希校验', '目录树导出', '文件名体检'];

test('keyboard and screen readers: named buttons, Tab reaches them, Enter and Space open a view at its start', async () => {
  const { page, errors } = await h.openPage(browser);
  // The engine's own accessibility tree of the home view: an item by its
  // label, a card by its title and its text, each as a person reads them.
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const buttons = nodes.filter((n) => !n.ignored && n.role && n.role.value === 'button').map((n) => n.name.value);
  const cards = await page.evaluate(() => Array.from(document.querySelectorAll('.home-card'),
    (c) => c.querySelector('h3').textContent + ' ' + c.querySelector('p').textContent));
  assert.deepEqual(buttons, [...NAV_LABELS, ...cards]);
  assert.deepEqual(cards.map((c) => c.split(' ')[0]), CARD_TITLES);

  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return el.tagName === 'H1' ? 'heading of ' + el.parentElement.id : el.dataset.view || el.dataset.goto || el.id;
  });
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'home');
  // Enter on an item: its view, with the keyboard at the view's start, one
  // Tab from its first control.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  assert.deepEqual(await activeView(page), { views: ['view-search'], nav: ['search'] });
  assert.equal(await focused(), 'heading of view-search');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'se-pick-dir');
  // Back into the sidebar, its last item: Space opens it the same way.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'hygiene');
  await page.keyboard.press(' ');
  assert.deepEqual(await activeView(page), { views: ['view-hygiene'], nav: ['hygiene'] });
  assert.equal(await focused(), 'heading of view-hygiene');
  // Another key, or Enter with a modifier, does nothing.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'tree');
  for (const key of ['a', 'Control+Enter', 'Alt+Enter']) await page.keyboard.press(key);
  assert.deepEqual(await activeView(page), { views: ['view-hygiene'], nav: ['hygiene'] });

  // Home by a click; its first card is the first stop after its heading.
  await page.click('.nav-item[data-view="home"]');
  assert.equal(await focused(), 'heading of view-home');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'search');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('home-card')), true);
  await page.keyboard.press('Enter');
  assert.deepEqual(await activeView(page), { views: ['view-search'], nav: ['search'] });
  assert.equal(await focused(), 'heading of view-search');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the focus ring is the accent, shown to the keyboard only', async () => {
  const { page } = await h.openPage(browser);
  const ring = () => page.evaluate(() => {
    const cs = getComputedStyle(document.activeElement);
    return cs.outlineStyle === 'none' ? 'none' : cs.outlineStyle + ' ' + cs.outlineColor;
  });
  const accent = 'solid rgb(251, 113, 133)';
  const at = async () =>
    [await page.evaluate(() => document.activeElement.id || document.activeElement.tagName), await ring()];
  await page.click('.nav-item[data-view="dup"]');
  assert.deepEqual(await at(), ['H1', 'none'], 'a view chosen by a click');
  // Back from the view's start: the sidebar's last item.
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual(await at(), ['DIV', accent], 'an item reached by Tab');
  await page.keyboard.press('Enter');
  // The view's heading has the keyboard and shows no ring; then a button,
  // a check box, which keeps showing its focus by its accent border, and
  // a button again.
  const seen = [await at()];
  for (let k = 0; k < 3; k++) {
    await page.keyboard.press('Tab');
    seen.push(await at());
  }
  assert.deepEqual(seen, [['H1', 'none'], ['hy-pick-dir', accent], ['hy-hidden', 'none'], ['hy-start', accent]]);
  await page.close();
});

test('a key that names no view shows no view and marks no item', async () => {
  const { page } = await h.openPage(browser, { probe: true });
  await page.evaluate(() => window.__probe.switchView('nope'));
  assert.deepEqual(await activeView(page), { views: [], nav: [] });
  await page.close();
});

test('version line shows the answered version, stays empty on a rejection', async () => {
  const { page } = await h.openPage(browser);
  await h.waitText(page, '#version', 'v1.1.0');
  await page.close();

  const rejected = await h.openPage(browser, { setup: { rules: { app_version: [{ error: 'nope' }] } } });
  await h.flush(rejected.page);
  assert.equal(await h.text(rejected.page, '#version'), '');
  assert.deepEqual(rejected.dialogs, []);
  await rejected.page.close();
});

test('close question: shown by close-ask, answered with the remember box, hidden at once', async () => {
  const { page } = await h.openPage(browser, { setup: { rules: { resolve_close: 'hold' } } });
  assert.equal(await h.isHidden(page, '#close-ask-modal'), true);
  await h.emit(page, 'close-ask', null);
  assert.equal(await h.isHidden(page, '#close-ask-modal'), false);
  await h.emit(page, 'close-ask', null);
  assert.equal(await h.isHidden(page, '#close-ask-modal'), false);

  await page.check('#close-remember');
  await page.click('#close-quit');
  // The answer is still held back: the question is gone anyway.
  assert.equal(await h.isHidden(page, '#close-ask-modal'), true);

  await h.emit(page, 'close-ask', null);
  await page.uncheck('#close-remember');
  await page.click('#close-tray');
  assert.equal(await h.isHidden(page, '#close-ask-modal'), true);

  assert.deepEqual((await h.calls(page, 'resolve_close')).map((c) => c.args), [
    { action: 'quit', remember: true },
    { action: 'tray', remember: false },
  ]);
  await page.close();
});

async function tabFrom(page, shift, tab) {
  await h.sendTab(page, shift, tab);
  return page.evaluate(() => document.activeElement.id);
}

test('close question by keyboard: takes the focus, keeps Tab inside, ignores Esc, gives the focus back', async () => {
  const { page } = await h.openPage(browser);
  await page.click('.nav-item[data-view="dup"]');
  await page.focus('#dp-start');
  await h.emit(page, 'close-ask', null);
  const focused = () => page.evaluate(() => document.activeElement.id);
  assert.equal(await focused(), 'close-tray');
  const stops = ['close-tray', 'close-quit', 'close-remember'];
  for (const tab of h.ENGINE_TABS) {
    const round = [];
    for (let k = 0; k < 4; k++) round.push(await tabFrom(page, false, tab));
    assert.deepEqual(round, [...stops.slice(1), ...stops.slice(0, 2)], tab.join());
    const back = [];
    for (let k = 0; k < 4; k++) back.push(await tabFrom(page, true, tab));
    assert.deepEqual(back, ['close-tray', 'close-remember', 'close-quit', 'close-tray'], tab.join());
  }
  // With the real keys too; Esc is no answer.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'close-remember');
  await page.keyboard.press('Escape');
  assert.equal(await h.isHidden(page, '#close-ask-modal'), false);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  assert.equal(await h.isHidden(page, '#close-ask-modal'), true);
  assert.deepEqual((await h.calls(page, 'resolve_close')).map((c) => c.args), [{ action: 'tray', remember: false }]);
  assert.equal(await focused(), 'dp-start');
  await page.close();
});

test('preview mode: footer, views and the browser open, commands fail with the preview text', async () => {
  const { page, errors } = await h.openPage(browser, { host: false });
  assert.equal(await h.text(page, '#version'), '浏览器预览');
  await page.click('.nav-item[data-view="dup"]');
  assert.deepEqual(await activeView(page), { views: ['view-dup'], nav: ['dup'] });

  await page.click('#dp-pick-dir');
  assert.equal(await h.isHidden(page, '#fp-modal'), false);
  await h.waitText(page, '#fp-status', 'Error: 浏览器预览模式不可用');
  // A typed folder can still be confirmed; the scan then fails in the status line.
  await page.fill('#fp-path', '/tmp');
  await page.click('#fp-confirm');
  assert.equal(await h.text(page, '#dp-dir'), '/tmp');
  await page.click('#dp-start');
  await h.waitText(page, '#dp-summary', 'Error: 浏览器预览模式不可用');
  assert.equal(await page.isDisabled('#dp-start'), false);
  assert.equal(await h.isHidden(page, '#dp-progress'), true);

  await page.click('#dp-pick-dir');
  await page.click('#fp-cancel');
  assert.equal(await h.isHidden(page, '#fp-modal'), true);
  assert.equal(await h.text(page, '#dp-dir'), '/tmp');
  assert.deepEqual(errors, []);
  await page.close();
});

// Sizes and escaping through the duplicate cards: head size, file meta, path.
test('fmtBytes and escapeHtml as rendered in the duplicate cards', async () => {
  const { page } = await h.openPage(browser);
  const cases = [
    [null, ''], [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1280, '1.3 KB'],
    [1048575, '1024.0 KB'], [1048576, '1.00 MB'], [2 ** 30, '1.00 GB'], [5 * 2 ** 40, '5120.00 GB'],
  ];
  const nasty = `/tmp/<b>x</b> & "q" 'a'.txt`;
  const groups = cases.map(([size], i) => ({
    hash: 'ab'.repeat(32), size,
    files: [{ path: i ? '/d/' + i : nasty, name: '', size, modified: 0 }, { path: '/e/' + i, name: '', size, modified: 0 }],
  }));
  const job = await startFollowing(page, 'j0');
  await job.done({ groups });
  const seen = await page.evaluate(() => Array.from(document.querySelectorAll('.dup-group')).map((g) => ({
    head: g.querySelector('.dup-head .size').textContent,
    meta: g.querySelector('.dup-file .meta').textContent,
    path: g.querySelector('.dup-file .p').textContent,
    title: g.querySelector('.dup-file .p').title,
  })));
  cases.forEach(([size, want], i) => {
    assert.equal(seen[i].head, want, `head size of ${size}`);
    assert.equal(seen[i].meta, want + ' · ', `meta of ${size}`);
  });
  assert.equal(seen[0].path, nasty);
  assert.equal(seen[0].title, nasty);
  assert.equal(await page.locator('#dp-groups b').count(), 0);
  await page.close();
});

async function startFollowing(page, jobId) {
  await page.click('.nav-item[data-view="dup"]');
  await h.pickFolder(page, '#dp-pick-dir', '#dp-dir');
  return h.startJob(page, { button: '#dp-start', cmd: 'dup_start', id: jobId });
}

// The date of a file's modification time, in two time zones.
for (const [tz, date] of [['UTC', '2023-11-14'], ['Asia/Shanghai', '2023-11-15']]) {
  test(`fmtTime in ${tz}`, async () => {
    const b = await h.startBrowser(tz);
    try {
      const { page } = await h.openPage(b);
      const job = await startFollowing(page, 'j3');
      await job.done({
        groups: [{
          hash: 'cd'.repeat(32), size: 10,
          files: [
            { path: '/a', name: 'a', size: 10, modified: 1700000000 },
            { path: '/b', name: 'b', size: 10, modified: 0 },
          ],
        }],
      });
      const metas = await page.locator('.dup-file .meta').allTextContents();
      assert.deepEqual(metas, ['10 B · ' + date, '10 B · ']);
    } finally {
      await b.close();
    }
  });
}

test('at the smallest window, 920 x 620, nothing overflows', async () => {
  const long = '/root/' + 'a-very-long-folder-name-'.repeat(12) + '/IMG_0001.jpg';
  const { page } = await h.openPage(browser, {
    probe: true,
    setup: { tree: { '/root': { dirs: ['x'.repeat(300)], files: [['y'.repeat(300), 1]] } } },
  });
  await page.setViewportSize({ width: 920, height: 620 });
  const overflow = () => page.evaluate(() => {
    const over = (el) => el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight;
    const box = document.querySelector('.modal.fp').getBoundingClientRect();
    return {
      sidebar: over(document.querySelector('.sidebar')),
      nav: over(document.querySelector('.nav')),
      mainSideways: document.querySelector('.main').scrollWidth > document.querySelector('.main').clientWidth,
      dialogOut: box.height > 0 && (box.top < 0 || box.bottom > innerHeight || box.left < 0 || box.right > innerWidth),
    };
  });
  const clean = { sidebar: false, nav: false, mainSideways: false, dialogOut: false };
  for (const v of ['home', 'dup', 'hygiene']) {
    await page.click(`.nav-item[data-view="${v}"]`);
    assert.deepEqual(await overflow(), clean, v);
  }
  const job = await startFollowing(page, 'j1');
  await job.done({
    groups: [{ hash: 'ab'.repeat(32), size: 1, files: [{ path: long, name: '', size: 1, modified: 0 }, { path: long + '2', name: '', size: 1, modified: 0 }] }],
  });
  assert.deepEqual(await overflow(), clean, 'dup cards with a long path');
  await page.evaluate(() => { window.__probe.fileDialog({ mode: 'save', defaultName: 'n' }); });
  await h.waitText(page, '#fp-path', '/root');
  assert.deepEqual(await overflow(), clean, 'save dialog');
  await page.close();
});

test('page look: hidden wins, bar fills, selectable text, ticked boxes, a narrow window', async () => {
  const { page } = await h.openPage(browser);
  await page.evaluate(() => {
    const main = document.querySelector('main');
    main.insertAdjacentHTML('beforeend',
      '<section class="view active hidden" id="t-hidden"></section>' +
      '<div class="progress" id="t-prog"><div class="bar" id="t-unset"></div>' +
      '<div class="bar indeterminate" id="t-busy"></div></div>' +
      '<pre class="tree-out" id="t-tree">x</pre><input type="checkbox" id="t-box" checked>');
    document.getElementById('view-home').append(document.getElementById('t-prog'),
      document.getElementById('t-tree'), document.getElementById('t-box'));
  });
  const look = await page.evaluate(() => {
    const cs = (id, pseudo) => getComputedStyle(document.getElementById(id), pseudo);
    const bar = document.getElementById('t-busy').getBoundingClientRect().width;
    return {
      hidden: cs('t-hidden').display,
      unsetFill: cs('t-unset', '::after').width,
      busyFill: Math.round(parseFloat(cs('t-busy', '::after').width) / bar * 100),
      busyAnimation: cs('t-busy', '::after').animationName + ' ' + cs('t-busy', '::after').animationDuration,
      treeSelect: cs('t-tree').userSelect,
      pageSelect: getComputedStyle(document.body).userSelect,
      box: [cs('t-box').appearance, cs('t-box').backgroundColor, cs('t-box', '::before').transform],
    };
  });
  assert.deepEqual(look, {
    hidden: 'none', unsetFill: '0px', busyFill: 30, busyAnimation: 'slide 1.2s',
    treeSelect: 'text', pageSelect: 'none',
    box: ['none', 'rgb(251, 113, 133)', 'matrix(1, 0, 0, 1, 0, 0)'],
  });

  // Narrower than the sidebar and a card: the main area scrolls, the sidebar keeps its width.
  await page.setViewportSize({ width: 360, height: 620 });
  const narrow = await page.evaluate(() => {
    const main = document.querySelector('.main');
    return {
      sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
      mainScrolls: main.scrollWidth > main.clientWidth,
      pageScrolls: document.documentElement.scrollWidth > innerWidth,
    };
  });
  assert.deepEqual(narrow, { sidebar: 172, mainScrolls: true, pageScrolls: false });
  await page.close();
});
