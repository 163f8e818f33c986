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

// A drawing of n lines made in the page, as a whole disk's would come:
// every line different, one of them far longer than the rest.
const BIG = `(n) => {
  const lines = [];
  for (let k = 0; k < n; k++) {
    const name = 'entry_' + String(k).padStart(6, '0') + (k === 99999 ? '_' + 'w'.repeat(300) : '');
    lines.push('│   '.repeat(k % 7) + (k % 5 ? '├── ' : '└── ') + name);
  }
  return lines.join('\\n');
}`;

// The tree view with BIG of n lines generated: the page keeps the text as
// window.__big.
async function bigTree(n = 150000) {
  const { page, errors } = await treePage();
  await page.evaluate(([make, lines]) => {
    window.__big = new Function('return ' + make)()(lines);
    window.__fake.rules.tree_render = [{ value: { text: window.__big } }];
  }, [BIG, n]);
  await h.pickFolder(page, '#tr-pick-dir', '#tr-dir', '/root/proj');
  await page.click('#tr-gen');
  await h.waitText(page, '#tr-meta', n + ' 行');
  return { page, errors };
}

// What the output holds and shows: the lines drawn (their first and last
// index), the line at the top and at the bottom of its view, and its scroll
// size against one line's.
const outLook = (page) => page.evaluate(() => {
  const box = document.getElementById('tr-out');
  const run = box.querySelector('.tv-run');
  const drawn = run.textContent.split('\n');
  const index = (line) => Number(/entry_(\d+)/.exec(line)[1]);
  const lineH = run.getBoundingClientRect().height / drawn.length;
  const view = box.getBoundingClientRect();
  const top = run.getBoundingClientRect().top;
  const at = (y) => drawn[Math.floor((y - top) / lineH)];
  return {
    drawn: drawn.length, first: index(drawn[0]), last: index(drawn[drawn.length - 1]),
    top: at(view.top + 14), bottom: at(view.bottom - 14), lineH,
    height: box.scrollHeight, width: box.scrollWidth, text: box.textContent === run.textContent,
  };
});

const scrollOut = (page, where) => page.evaluate(async (w) => {
  const box = document.getElementById('tr-out');
  box.scrollTop = w === 'end' ? box.scrollHeight : w * box.scrollHeight;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
}, where);

// [lines, the block's scroll height, where its middle is]: a text whose
// lines would stand higher than the engine lays out gets a lower block,
// through which a scroll moves faster.
const TALL = [[150000, (lineH) => 150000 * lineH, 75000], [600000, () => 8e6, 300000]];

for (const [n, height, middle] of TALL) {
  const copies = n === 150000 ? '; copy and save take all of it' : '';
  test(`${n} lines: a screenful drawn in a block that scrolls as the whole text would${copies}`, async () => {
    const { page, errors } = await bigTree(n);
    const whole = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.className = 'tree-out';
      probe.style.cssText = 'position:absolute;padding:0;max-height:none';
      probe.textContent = window.__big.split('\n')[99999];
      document.body.appendChild(probe);
      const width = probe.getBoundingClientRect().width;
      probe.remove();
      return { widest: width };
    });
    let look = await outLook(page);
    assert.ok(look.drawn < 200, `${look.drawn} lines in the page`);
    assert.equal(look.top.includes('entry_000000'), true);
    assert.ok(Math.abs(look.height - 24 - height(look.lineH)) < 2, `scroll height ${look.height}`);
    assert.ok(Math.abs(look.width - 24 - whole.widest) < 2, `scroll width ${look.width} for a widest line of ${whole.widest}`);
    for (const [where, top] of [[0.5, middle], ['end', null]]) {
      await scrollOut(page, where);
      look = await outLook(page);
      const at = Number(/entry_(\d+)/.exec(look.top)[1]);
      const bottom = Number(/entry_(\d+)/.exec(look.bottom)[1]);
      if (top !== null) assert.ok(Math.abs(at - top) < 30, `line ${at} at the top of the middle`);
      else assert.equal(bottom, n - 1);
      assert.ok(look.first <= at && look.last >= bottom && look.drawn < 200, JSON.stringify(look));
    }
    if (copies) {
      await page.evaluate(() => {
        window.__copied = [];
        Object.defineProperty(navigator, 'clipboard', {
          configurable: true,
          value: { writeText: (t) => (window.__copied.push(t), Promise.resolve()) },
        });
      });
      await page.click('#tr-copy');
      await h.waitText(page, '#tr-meta', '已复制到剪贴板');
      await page.evaluate(() => { window.__fake.rules.save_text_next_to_dir = [{ value: { path: '/root/proj-tree.txt' } }]; });
      await page.click('#tr-save');
      await h.waitText(page, '#tr-meta', '已保存：/root/proj-tree.txt');
      assert.deepEqual(await page.evaluate(() => [window.__copied.length, window.__copied[0] === window.__big,
        window.__fake.of('save_text_next_to_dir')[0].args.content === window.__big]), [1, true, true]);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('a selection made by hand copies what it spans, after its lines have scrolled out of the page too; select-all copies it all', async () => {
  const { page, errors } = await bigTree();
  // What a copy puts on the clipboard, as the page's own copy handling sets it.
  await page.evaluate(() => {
    document.addEventListener('copy', (e) => { window.__copy = e.clipboardData.getData('text/plain'); });
  });
  const copy = async () => {
    await page.evaluate(() => { window.__copy = null; });
    await page.keyboard.press('Control+C');
    return page.evaluate(() => window.__copy);
  };
  // The start of line k of those drawn, on the screen.
  const lineStart = (k) => page.evaluate((n) => {
    const run = document.querySelector('#tr-out .tv-run');
    const drawn = run.textContent.split('\n');
    const first = Number(/entry_(\d+)/.exec(drawn[0])[1]);
    const box = run.getBoundingClientRect();
    const lineH = box.height / drawn.length;
    return { x: box.left + 1, y: box.top + (n - first + 0.5) * lineH };
  }, k);
  const slice = (a, b) => page.evaluate(([x, y]) => {
    const lines = window.__big.split('\n');
    return lines.slice(x, y).join('\n') + '\n';
  }, [a, b]);

  // Lines 3 to 9, by the mouse.
  let p = await lineStart(3);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  p = await lineStart(10);
  await page.mouse.move(p.x, p.y, { steps: 4 });
  await page.mouse.up();
  assert.equal(await copy(), await slice(3, 10));

  // From line 3 to line 60,000: line 3 has long left the page when the
  // selection is stretched there.
  await scrollOut(page, 0.4);
  const look = await outLook(page);
  assert.ok(look.first > 1000, 'line 3 is no longer drawn');
  const target = look.first + 40;
  p = await lineStart(target);
  await page.keyboard.down('Shift');
  await page.mouse.click(p.x, p.y);
  await page.keyboard.up('Shift');
  assert.equal(await copy(), await slice(3, target));
  // Stretched a line further (Shift+Down) and copied at once, before the
  // page has seen the selection change: the copy takes the new end.
  const copiedAtOnce = await page.evaluate(() => {
    document.getSelection().modify('extend', 'forward', 'line');
    const data = new DataTransfer();
    document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
    return data.getData('text/plain');
  });
  assert.equal(copiedAtOnce, await slice(3, target + 1));

  // Select-all takes the whole text, drawn or not.
  await page.keyboard.press('Control+A');
  assert.equal(await page.evaluate((copied) => copied === window.__big, await copy()), true);
  assert.deepEqual(errors, []);
  await page.close();
});
