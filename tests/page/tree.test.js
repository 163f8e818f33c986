'use strict';
// The tree export view: what "生成" sends from the form, the text and its
// line count, copying, and saving beside the folder with the extension of
// the format chosen at the moment of saving.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const TREE = {
  '/root': { dirs: ['proj', 'other'], files: [] },
  '/root/proj': { dirs: [], files: [] },
  '/root/other': { dirs: [], files: [] },
};
const treePage = (rules = {}) => h.openView(browser, 'tree', { setup: { tree: TREE, rules } });

// A drawing of twelve lines, the last without a line feed; the marks and
// the blanks at the ends of lines must reach the page as they are.
const TWELVE = ['proj', '├── <b>&amp;</b>  '].concat(Array.from({ length: 10 }, (_, i) => '│   └── f' + i)).join('\n');

const sent = async (page) => (await h.calls(page, 'tree_render')).map((c) => c.args);

test('no folder: the prompt shows although no text was made, and nothing is sent', async () => {
  const { page } = await treePage();
  await page.click('#tr-gen');
  assert.equal(await h.text(page, '#tr-meta'), '请先选择目录');
  assert.equal(await page.isVisible('#tr-meta'), true);
  assert.deepEqual(await Promise.all(['#tr-copy', '#tr-save', '#tr-out'].map((s) => page.isVisible(s))),
    [false, false, false]);
  assert.deepEqual(await sent(page), []);
  await page.close();
});

test('the form as sent: depth, the ignore list and the two ticks', async () => {
  const { page } = await treePage({ tree_render: [{ value: { text: 'proj' } }] });
  await h.pickFolder(page, '#tr-pick-dir', '#tr-dir', '/root/proj');
  const base = { dir: '/root/proj', format: 'tree', maxDepth: 8, ignore: [], dirsOnly: false, skipHidden: true };
  // [depth typed, ignore typed, format, ticks, what differs from base]
  const cases = [
    ['8', '', 'tree', [], {}],
    ['', '', 'tree', [], {}],
    ['0', '', 'tree', [], {}],
    ['25', '', 'json', [], { maxDepth: 25, format: 'json' }],
    ['3', 'node_modules， .git,,dist ', 'markdown', [], { maxDepth: 3, format: 'markdown', ignore: ['node_modules', '.git', 'dist'] }],
    ['1', ' ，, ', 'tree', ['#tr-dirs-only', '#tr-hidden'], { maxDepth: 1, dirsOnly: true, skipHidden: false }],
  ];
  for (const [depth, ignore, format, ticks, diff] of cases) {
    await page.fill('#tr-depth', depth);
    await page.fill('#tr-ignore', ignore);
    await page.selectOption('#tr-format', format);
    for (const t of ticks) await page.check(t);
    await page.click('#tr-gen');
    await h.flush(page);
    for (const t of ticks) await page.uncheck(t);
    assert.deepEqual((await sent(page)).pop(), { ...base, ...diff }, JSON.stringify([depth, ignore]));
  }
  await page.close();
});

test('the answer is shown unchanged with its line count; a rejection keeps it and shows its text', async () => {
  const refusal = 'invalid value: integer `-1`, expected u64';
  const { page, errors } = await treePage({ tree_render: [{ value: { text: TWELVE } }, { error: refusal }, { value: { text: '' } }] });
  await h.pickFolder(page, '#tr-pick-dir', '#tr-dir', '/root/proj');
  await page.click('#tr-gen');
  await h.waitText(page, '#tr-meta', '12 行');
  assert.equal(await h.text(page, '#tr-out'), TWELVE);
  assert.equal(await page.locator('#tr-out b').count(), 0);
  assert.deepEqual(await Promise.all(['#tr-copy', '#tr-save', '#tr-out'].map((s) => page.isVisible(s))),
    [true, true, true]);

  await page.fill('#tr-depth', '-1');
  await page.click('#tr-gen');
  await h.waitText(page, '#tr-meta', refusal);
  assert.equal((await sent(page))[1].maxDepth, -1);
  assert.equal(await h.text(page, '#tr-out'), TWELVE);

  // Picking another folder leaves the text on display alone.
  await h.pickFolder(page, '#tr-pick-dir', '#tr-dir', '/root/other');
  assert.equal(await h.text(page, '#tr-out'), TWELVE);
  await page.click('#tr-gen');
  await h.waitText(page, '#tr-meta', '1 行');
  assert.deepEqual(errors, []);
  await page.close();
});

test('answers are taken as they come: the one arriving last decides', async () => {
  const { page } = await treePage({ tree_render: 'hold' });
  await h.pickFolder(page, '#tr-pick-dir', '#tr-dir', '/root/proj');
  await page.click('#tr-gen');
  await page.click('#tr-gen');
  assert.equal((await sent(page)).length, 2);
  await h.settle(page, 'tree_render', 1, { value: { text: 'second\nanswer' } });
  await h.waitText(page, '#tr-meta', '2 行');
  await h.settle(page, 'tree_render', 0, { value: { text: 'first' } });
  await h.waitText(page, '#tr-meta', '1 行');
  assert.equal(await h.text(page, '#tr-out'), 'first');
  await page.close();
});

test('copying: the text on display, and either message', async () => {
  for (const [refuse, message] of [[false, '已复制到剪贴板'], [true, '复制失败，请手动选择文本']]) {
    const { page } = await treePage({ tree_render: [{ value: { text: TWELVE } }] });
    await page.evaluate((no) => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true,
        value: { writeText: (t) => (no ? Promise.reject(new Error('denied')) : (window.__copied.push(t), Promise.resolve())) },
      });
    }, refuse);
    await h.pickFolder(page, '#tr-pick-dir', '#tr-dir', '/root/proj');
    await page.click('#tr-gen');
    await h.waitText(page, '#tr-meta', '12 行');
    await page.click('#tr-copy');
    await h.waitText(page, '#tr-meta', message);
    assert.deepEqual(await page.evaluate(() => window.__copied), refuse ? [] : [TWELVE]);
    await page.close();
  }
});

test('saving: the shown text, the folder and the format of the moment; a second save gets the new name', async () => {
  const { page } = await treePage({
    tree_render: [{ value: { text: '- **proj/**' } }],
    save_text_next_to_dir: [
      { value: { path: '/root/other-tree.json' } },
      { value: { path: '/root/other-tree-2.json' } },
      { value: { path: '/root/other-tree.txt' } },
      { error: '保存失败: Permission denied (os error 13)' },
    ],
  });
  await h.pickFolder(page, '#tr-pick-dir', '#tr-dir', '/root/proj');
  await page.selectOption('#tr-format', 'markdown');
  await page.click('#tr-gen');
  await h.waitText(page, '#tr-meta', '1 行');
  await page.selectOption('#tr-format', 'json');
  await h.pickFolder(page, '#tr-pick-dir', '#tr-dir', '/root/other');
  await page.click('#tr-save');
  await h.waitText(page, '#tr-meta', '已保存：/root/other-tree.json');
  await page.click('#tr-save');
  await h.waitText(page, '#tr-meta', '已保存：/root/other-tree-2.json');
  await page.selectOption('#tr-format', 'tree');
  await page.click('#tr-save');
  await h.waitText(page, '#tr-meta', '已保存：/root/other-tree.txt');
  await page.selectOption('#tr-format', 'markdown');
  await page.click('#tr-save');
  await h.waitText(page, '#tr-meta', '保存失败: Permission denied (os error 13)');
  const save = { dir: '/root/other', content: '- **proj/**' };
  assert.deepEqual((await h.calls(page, 'save_text_next_to_dir')).map((c) => c.args),
    [{ ...save, ext: 'json' }, { ...save, ext: 'json' }, { ...save, ext: 'txt' }, { ...save, ext: 'md' }]);
  await page.close();
});
