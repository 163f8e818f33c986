'use strict';
// The organize view: the preview's arguments (mode, boxes, the mapping box),
// the plan's rows, applying with its confirmation and result line, and the
// one-level undo record.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const move = (name, folder, ok = true, reason = '') => ({
  from: '/root/' + name, to: ok ? '/root/' + folder + '/' + name : '/root/' + name, folder, ok, reason,
});
const PLAN = [
  move('a.jpg', '图片'),
  move('b<i>.txt', '文档'),
  move('readme', '', false, '未匹配分类，保持原位'),
  move('x.png', '图片', false, '目标已存在同名文件'),
];
const result = (i, ok, reason = '') => ({ from: i.from, to: i.to, ok, reason });

const clPage = (rules = {}, dialogs) => h.openView(browser, 'classify', { setup: { rules }, dialogs });
const pick = (page) => h.pickFolder(page, '#cl-pick-dir', '#cl-dir');
const shown = async (page, sel) => !(await h.isHidden(page, sel));
const rows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#cl-plan-table tbody tr'))
  .map((tr) => Array.from(tr.cells).map((td) => td.className + ':' + td.textContent)));

async function previewed(page) {
  await pick(page);
  await page.click('#cl-preview');
  await page.waitForSelector('#cl-plan-table tbody tr');
}

test('no folder: the prompt shows without a plan, and nothing is sent', async () => {
  const { page } = await clPage();
  assert.equal(await shown(page, '#cl-plan-panel'), false);
  await page.click('#cl-preview');
  assert.equal(await h.text(page, '#cl-result'), '请先选择目录');
  assert.equal(await shown(page, '#cl-result'), true);
  assert.equal(await page.locator('#cl-result').isVisible(), true);
  assert.equal(await page.locator('#cl-apply').isVisible(), false);
  assert.deepEqual(await h.calls(page, 'classify_preview'), []);
  await page.close();
});

test('preview arguments follow the mode, the boxes and the mapping lines', async () => {
  const cases = [
    // mode, other, hidden, the mapping box, the maps sent
    ['byExt', false, false, '', []],
    ['byMonth', true, true, 'csv=数据', ['csv=数据']],
    ['byExt', false, true, '  JPG=照片 \n\n\t\n=无扩展\u3000\r\njpg =x\n   \npng=a=b', ['JPG=照片', '=无扩展', 'jpg =x', 'png=a=b']],
  ];
  for (const [mode, other, hidden, box, maps] of cases) {
    const { page } = await clPage({ classify_preview: [{ value: [] }] });
    await pick(page);
    await page.selectOption('#cl-mode', mode);
    if (other) await page.check('#cl-other');
    if (hidden) await page.check('#cl-hidden');
    await page.fill('#cl-maps', box);
    await page.click('#cl-preview');
    await h.flush(page);
    assert.deepEqual((await h.calls(page, 'classify_preview')).map((c) => c.args),
      [{ dir: '/root', mode, maps, other, skipHidden: !hidden }], JSON.stringify(box));
    await page.close();
  }
});

test('the plan: a row per item in the order received, the count and the button', async () => {
  const { page } = await clPage({ classify_preview: [{ value: PLAN }] });
  await previewed(page);
  assert.equal(await h.text(page, '#cl-plan-ok'), '2 / 4 项可移动');
  assert.deepEqual(await rows(page), [
    ['ok:✓', 'path-cell:a.jpg', ':📁 图片', 'dim:'],
    ['ok:✓', 'path-cell:b<i>.txt', ':📁 文档', 'dim:'],
    ['bad:–', 'path-cell:readme', ':原位不动', 'dim:未匹配分类，保持原位'],
    ['bad:–', 'path-cell:x.png', ':原位不动', 'dim:目标已存在同名文件'],
  ]);
  assert.equal(await page.getAttribute('#cl-plan-table tbody tr:nth-child(2) .path-cell', 'title'), '/root/b<i>.txt');
  assert.equal(await h.text(page, '#cl-apply'), '执行归类（2 项）');
  assert.equal(await page.isDisabled('#cl-apply'), false);
  await page.close();
});

test('month folders and 其他 as the native side plans them; a plan with nothing to move', async () => {
  const month = [move('a.jpg', '2024-03'), move('b', '其他')];
  const none = [move('readme', '', false, '未匹配分类，保持原位')];
  const { page, dialogs } = await clPage({ classify_preview: [{ value: month }, { value: none }] });
  await previewed(page);
  assert.deepEqual((await rows(page)).map((r) => r[2]), [':📁 2024-03', ':📁 其他']);
  await page.click('#cl-preview');
  await h.waitText(page, '#cl-plan-ok', '0 / 1 项可移动');
  assert.equal(await h.text(page, '#cl-apply'), '执行归类（0 项）');
  assert.equal(await page.isDisabled('#cl-apply'), true);
  await page.evaluate(() => document.getElementById('cl-apply').click());  // even when forced
  await h.flush(page);
  assert.deepEqual(await h.calls(page, 'classify_apply'), []);
  assert.deepEqual(dialogs, []);
  await page.close();
});

test('apply: confirmation, the ok items unchanged, the result line and an undo record of the moves', async () => {
  const items = PLAN.filter((i) => i.ok).concat([move('c.md', '文档')]);
  const plan = PLAN.concat([move('c.md', '文档')]);
  const { page, dialogs } = await clPage({
    classify_preview: [{ value: plan }],
    classify_apply: [
      { value: { results: [result(items[0], true), result(items[1], false, '源文件不存在'), result(items[2], true)], summary: { done: 2, total: 3 } } },
      { value: { results: [], summary: { done: 2, total: 2 } } },
    ],
  });
  await previewed(page);
  await page.click('#cl-apply');
  await h.waitText(page, '#cl-result', '完成 2/3');
  assert.deepEqual(dialogs, [{ type: 'confirm', message: '将 3 个文件移入分类子目录？（可撤销）' }]);
  assert.deepEqual((await h.calls(page, 'classify_apply')).map((c) => c.args), [{ items }]);
  // The plan goes out of view; the result line and the undo button stay.
  assert.equal(await page.locator('#cl-plan-table').isVisible(), false);
  assert.equal(await page.locator('#cl-apply').isVisible(), false);
  assert.equal(await page.locator('#cl-result').isVisible(), true);
  assert.equal(await page.locator('#cl-undo').isVisible(), true);
  // Applying again without a new plan does nothing.
  await page.evaluate(() => document.getElementById('cl-apply').click());
  await h.flush(page);
  assert.equal((await h.calls(page, 'classify_apply')).length, 1);

  await page.click('#cl-undo');
  await h.waitText(page, '#cl-result', '已撤销 2/2');
  assert.equal(dialogs.at(-1).message, '撤销上次归类（2 个文件移回原位）？');
  const back = (i) => ({ from: i.to, to: i.from, folder: '', ok: true, reason: '' });
  assert.deepEqual((await h.calls(page, 'classify_apply'))[1].args, { items: [back(items[0]), back(items[2])] });
  assert.equal(await shown(page, '#cl-undo'), false);
  await page.close();
});

test('an application in which nothing moved keeps the earlier undo record', async () => {
  const one = move('a.jpg', '图片');
  const two = move('b.txt', '文档');
  const { page } = await clPage({
    classify_preview: [{ value: [one] }, { value: [two] }],
    classify_apply: [
      { value: { results: [result(one, true)], summary: { done: 1, total: 1 } } },
      { value: { results: [result(two, false, '目标已存在')], summary: { done: 0, total: 1 } } },
      { value: { results: [result(one, false, '源文件不存在')], summary: { done: 0, total: 1 } } },
    ],
  });
  await previewed(page);
  await page.click('#cl-apply');
  await h.waitText(page, '#cl-result', '完成 1/1');
  await page.click('#cl-preview');
  await h.waitText(page, '#cl-plan-ok', '1 / 1 项可移动');
  await page.click('#cl-apply');
  await h.waitText(page, '#cl-result', '完成 0/1');
  assert.equal(await shown(page, '#cl-undo'), true);
  // The undo sends the first application's move back and is then gone, even
  // though it failed.
  await page.click('#cl-undo');
  await h.waitText(page, '#cl-result', '已撤销 0/1');
  assert.deepEqual((await h.calls(page, 'classify_apply'))[2].args.items,
    [{ from: one.to, to: one.from, folder: '', ok: true, reason: '' }]);
  assert.equal(await shown(page, '#cl-undo'), false);
  await page.close();
});

test('declined questions send nothing; rejections show their text and keep plan and record', async () => {
  const one = move('a.jpg', '图片');
  let accept = false;
  const { page } = await clPage({
    classify_preview: [{ value: [one] }, { error: '不是目录: /root' }],
    classify_apply: [
      { error: 'invalid type: integer `5`, expected struct MovePlanItem' },
      { value: { results: [result(one, true)], summary: { done: 1, total: 1 } } },
      { error: '任务失败: task 9 panicked' },
    ],
  }, (type) => type !== 'confirm' || accept);
  await previewed(page);
  await page.click('#cl-apply');  // declined
  await h.flush(page);
  assert.deepEqual(await h.calls(page, 'classify_apply'), []);

  accept = true;
  await page.click('#cl-apply');
  await h.waitText(page, '#cl-result', 'invalid type: integer `5`, expected struct MovePlanItem');
  assert.equal(await page.locator('#cl-plan-table').isVisible(), true);
  await page.click('#cl-preview');
  await h.waitText(page, '#cl-result', '不是目录: /root');
  assert.equal(await rows(page).then((r) => r.length), 1);  // the previous plan stays

  await page.click('#cl-apply');
  await h.waitText(page, '#cl-result', '完成 1/1');
  accept = false;
  await page.click('#cl-undo');
  await h.flush(page);
  assert.equal((await h.calls(page, 'classify_apply')).length, 2);
  accept = true;
  await page.click('#cl-undo');
  await h.waitText(page, '#cl-result', '任务失败: task 9 panicked');
  assert.equal(await shown(page, '#cl-undo'), true);  // the record stays for another try
  await page.close();
});
