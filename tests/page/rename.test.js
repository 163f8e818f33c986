'use strict';
// The batch rename view: the files chosen, the rule object sent, the plan
// drawn, the application with its result line, and the one-level undo.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

const listed = (paths) => ({ value: { files: paths.map((path) => ({ name: path.split('/').pop(), path, size: 1 })) } });
const item = (from, newName, reason = '') => {
  const folder = from.slice(0, from.lastIndexOf('/') + 1);
  return { from, newName, ok: reason === '', reason, to: reason === '' ? folder + newName : from };
};
const result = (from, to, reason = '') => ({ from, to, ok: reason === '', reason });
const answer = (results) => ({
  value: { results, summary: { done: results.filter((r) => r.ok).length, total: results.length } },
});

const rnPage = (opts = {}) => h.openView(browser, 'rename', {
  setup: { rules: opts.rules || {}, tree: opts.tree },
  dialogs: opts.dialogs,
});

// "选择目录" on the fake's home folder, which the rules list.
async function listFolder(page, recursive = false) {
  if (recursive) await page.check('#rn-recursive');
  await page.click('#rn-pick-dir');
  await h.waitText(page, '#fp-path', '/root');
  await page.click('#fp-confirm');
  await h.flush(page);
}

const chips = (page) => page.locator('#rn-list .chip').evaluateAll((els) => els.map((e) => [e.textContent, e.title]));
const rows = (page) => page.locator('#rn-plan-table tbody tr').evaluateAll((trs) =>
  trs.map((tr) => Array.from(tr.cells).map((td) => [td.textContent, td.className])));
const sent = async (page, cmd) => (await h.calls(page, cmd)).map((c) => c.args);

test('the rule object follows the form, texts as typed', async () => {
  const cases = [
    // [seq field, pad field, what goes as seqStart and seqPad]
    ['', '3', null, 3],
    ['0', '3', 0, 3],
    ['7', '', 7, 3],
    ['7', '0', 7, 3],
    ['7', '12', 7, 12],
    ['-1', '2.5', -1, 2.5],
    ['2.5', '-4', 2.5, -4],
  ];
  const { page } = await rnPage({ rules: { list_dir: [listed(['/root/a.txt'])], rename_preview: [{ value: [] }] } });
  await listFolder(page);
  await page.fill('#rn-find', ' a ');
  await page.fill('#rn-regex-replace', '$1');
  await page.fill('#rn-ext-to', 'JPG');
  await page.selectOption('#rn-seq-pos', 'back');
  await page.selectOption('#rn-case', 'upper');
  for (const [seq, pad] of cases) {
    await page.fill('#rn-seq', seq);
    await page.fill('#rn-pad', pad);
    await page.click('#rn-preview');
  }
  const calls = await sent(page, 'rename_preview');
  assert.deepEqual(calls.map((c) => [c.rules.seqStart, c.rules.seqPad]), cases.map((c) => [c[2], c[3]]));
  assert.deepEqual(calls[0], {
    paths: ['/root/a.txt'],
    rules: {
      find: ' a ', replace: '', regex: '', regexReplace: '$1', prefix: '', suffix: '', seqStart: null, seqStep: 1,
      seqPad: 3, seqSuffix: true, case: 'upper', extFind: '', extTo: 'JPG',
    },
  });
  await page.close();
});

test('choosing files: folder listings, 41 chips, an empty folder, a failed listing, clearing', async () => {
  const many = Array.from({ length: 41 }, (_, i) => '/root/f' + i + '.txt');
  const { page, dialogs } = await rnPage({
    rules: {
      list_dir: [listed(['/root/<b>x.txt']), listed([]), { error: '读取目录失败: Permission denied (os error 13)' }],
      list_files_recursive: [listed(many)],
    },
  });
  await page.click('#rn-preview');
  assert.equal(await h.text(page, '#rn-hint'), '请先选择文件或目录');
  assert.equal(await h.isHidden(page, '#rn-clear'), true);

  await listFolder(page);
  assert.deepEqual(await sent(page, 'list_dir'), [{ dir: '/root' }]);
  assert.deepEqual(await chips(page), [['<b>x.txt', '/root/<b>x.txt']]);
  assert.equal(await h.text(page, '#rn-count'), '已选 1 个文件');
  assert.equal(await h.isHidden(page, '#rn-clear'), false);

  await listFolder(page, true);
  assert.deepEqual(await sent(page, 'list_files_recursive'), [{ dir: '/root', skipHidden: true }]);
  const drawn = await chips(page);
  assert.equal(drawn.length, 41);
  assert.deepEqual(drawn[39], ['f39.txt', '/root/f39.txt']);
  assert.deepEqual(drawn[40], ['… 共 41 个', '']);
  assert.equal(await h.text(page, '#rn-count'), '已选 41 个文件');

  await page.uncheck('#rn-recursive');
  await listFolder(page);
  assert.equal(await h.text(page, '#rn-hint'), '该目录下没有文件');
  assert.equal(await h.text(page, '#rn-count'), '');
  assert.equal(await h.isHidden(page, '#rn-clear'), true);

  // A failed listing: its text in a box, the list as it was.
  await listFolder(page);
  await h.until(() => dialogs.length === 1);
  assert.deepEqual(dialogs, [{ type: 'alert', message: '读取目录失败: Permission denied (os error 13)' }]);
  assert.equal(await h.text(page, '#rn-count'), '');
  await page.close();
});

test('picked files replace the list; a shown preview stays and is what gets applied', async () => {
  const { page, dialogs } = await rnPage({
    tree: { '/root': { dirs: [], files: [['a.txt', 1], ['b.txt', 1], ['c.txt', 1]] } },
    rules: {
      rename_preview: [{ value: [item('/root/b.txt', 'x_b.txt'), item('/root/a.txt', 'x_a.txt')] }],
      rename_apply: [answer([result('/root/b.txt', '/root/x_b.txt'), result('/root/a.txt', '/root/x_a.txt')])],
    },
  });
  const pick = async (names) => {
    await page.click('#rn-pick-files');
    await h.waitText(page, '#fp-path', '/root');
    for (const name of names) await page.click(`.fp-row[data-kind="file"]:has-text("${name}")`);
    await page.click(names.length ? '#fp-confirm' : '#fp-cancel');
    await h.flush(page);
  };
  await pick(['b.txt', 'a.txt']);
  assert.deepEqual((await chips(page)).map((c) => c[1]), ['/root/b.txt', '/root/a.txt']);
  await page.fill('#rn-prefix', 'x_');
  await page.click('#rn-preview');
  await h.waitText(page, '#rn-plan-ok', '2 / 2 项可执行');

  // A closed dialog changes nothing; a new choice keeps the preview on display.
  await pick([]);
  assert.equal((await chips(page)).length, 2);
  await pick(['c.txt']);
  assert.deepEqual((await chips(page)).map((c) => c[1]), ['/root/c.txt']);
  assert.equal(await h.isHidden(page, '#rn-plan-wrap'), false);
  await page.click('#rn-apply');
  await h.waitText(page, '#rn-result', '完成 2/2');
  assert.equal(dialogs.at(-1).message, '确定重命名 2 个文件？（可通过「撤销上次执行」恢复）');
  assert.deepEqual((await sent(page, 'rename_apply'))[0].items.map((x) => x.from), ['/root/b.txt', '/root/a.txt']);
  // The new choice was not part of the run and stays as chosen.
  assert.deepEqual((await chips(page)).map((c) => c[1]), ['/root/c.txt']);
  await page.close();
});

test('the plan: marks, old names struck through, refused rows show the old name twice, escaped', async () => {
  const plan = [
    item('/d/IMG_1.jpg', 'photo_1.jpg'),
    item('/d/<img src=x onerror=alert(1)>.jpg', '<img src=x onerror=alert(1)>.jpg', '名字无变化'),
    item('/d/a".jpg', 'a/b.jpg', '新名含非法字符: a/b.jpg'),
  ];
  const { page } = await rnPage({
    rules: { list_dir: [listed(plan.map((p) => p.from))], rename_preview: [{ value: plan }, { error: '规则为空：请至少填写一项重命名规则' }] },
  });
  await listFolder(page);
  await page.click('#rn-preview');
  await h.waitText(page, '#rn-plan-ok', '1 / 3 项可执行');
  assert.equal(await h.isHidden(page, '#rn-plan-panel'), false);
  assert.deepEqual(await rows(page), [
    [['✓', 'ok'], ['IMG_1.jpg', 'from'], ['photo_1.jpg', ''], ['', 'dim']],
    [['✗', 'bad'], ['<img src=x onerror=alert(1)>.jpg', 'from'], ['<img src=x onerror=alert(1)>.jpg', 'bad'], ['名字无变化', 'dim']],
    [['✗', 'bad'], ['a".jpg', 'from'], ['a".jpg', 'bad'], ['新名含非法字符: a/b.jpg', 'dim']],
  ]);
  assert.equal(await page.locator('#rn-plan-table img').count(), 0);
  assert.equal(await h.text(page, '#rn-apply'), '执行重命名（1 项）');
  assert.equal(await page.isDisabled('#rn-apply'), false);

  // A refused preview: its text in the hint, the plan on display stays.
  await page.click('#rn-preview');
  await h.waitText(page, '#rn-hint', '规则为空：请至少填写一项重命名规则');
  assert.equal((await rows(page)).length, 3);
  await page.close();
});

test('a plan with nothing to apply disables the button', async () => {
  const { page } = await rnPage({
    rules: { list_dir: [listed(['/d/a'])], rename_preview: [{ value: [item('/d/a', 'a', '名字无变化')] }] },
  });
  await listFolder(page);
  await page.click('#rn-preview');
  await h.waitText(page, '#rn-apply', '执行重命名（0 项）');
  assert.equal(await page.isDisabled('#rn-apply'), true);
  await page.close();
});

test('apply 5 items of which 4 succeed, then undo with one that cannot go back', async () => {
  const from = ['/d/1.jpg', '/d/2.jpg', '/d/3.jpg', '/d/4.jpg', '/d/5.jpg'];
  const plan = [...from.map((f, i) => item(f, 'n' + (i + 1) + '.jpg')), item('/d/keep.txt', 'keep.txt', '名字无变化')];
  const applied = from.map((f, i) => result(f, '/d/n' + (i + 1) + '.jpg', i === 2 ? '目标已存在' : ''));
  const undone = [result('/d/n1.jpg', '/d/1.jpg'), result('/d/n2.jpg', '/d/2.jpg', '目标已存在'),
    result('/d/n4.jpg', '/d/4.jpg'), result('/d/n5.jpg', '/d/5.jpg')];
  const { page, dialogs } = await rnPage({
    rules: {
      list_dir: [listed([...from, '/d/keep.txt'])],
      rename_preview: [{ value: plan }],
      rename_apply: [answer(applied), answer(undone)],
    },
  });
  await listFolder(page);
  await page.click('#rn-preview');
  await h.waitText(page, '#rn-apply', '执行重命名（5 项）');
  await page.click('#rn-apply');
  await h.waitText(page, '#rn-result', '完成 4/5，失败 1：目标已存在');
  assert.deepEqual(dialogs, [{ type: 'confirm', message: '确定重命名 5 个文件？（可通过「撤销上次执行」恢复）' }]);
  // The preview's ok items, exactly as they came.
  assert.deepEqual(await sent(page, 'rename_apply'), [{ items: plan.slice(0, 5) }]);
  assert.deepEqual((await chips(page)).map((c) => c[1]),
    ['/d/n1.jpg', '/d/n2.jpg', '/d/3.jpg', '/d/n4.jpg', '/d/n5.jpg', '/d/keep.txt']);
  // The preview goes; the result and the undo button stay.
  for (const id of ['#rn-plan-head', '#rn-plan-wrap', '#rn-apply']) assert.equal(await h.isHidden(page, id), true, id);
  for (const id of ['#rn-plan-panel', '#rn-undo']) assert.equal(await h.isHidden(page, id), false, id);
  assert.equal(await h.text(page, '#rn-result'), '完成 4/5，失败 1：目标已存在');
  await page.evaluate(() => document.getElementById('rn-apply').click());  // no plan: nothing happens
  await h.flush(page);
  assert.equal((await h.calls(page, 'rename_apply')).length, 1);

  await page.click('#rn-undo');
  await h.waitText(page, '#rn-result', '已撤销 3/4');
  assert.equal(dialogs.at(-1).message, '撤销上次执行（4 个文件，恢复原名）？');
  const back = (f, t) => ({ from: f, to: t, newName: t.split('/').pop(), ok: true, reason: '' });
  assert.deepEqual((await sent(page, 'rename_apply'))[1], {
    items: [back('/d/n1.jpg', '/d/1.jpg'), back('/d/n2.jpg', '/d/2.jpg'), back('/d/n4.jpg', '/d/4.jpg'), back('/d/n5.jpg', '/d/5.jpg')],
  });
  assert.deepEqual((await chips(page)).map((c) => c[1]),
    ['/d/1.jpg', '/d/n2.jpg', '/d/3.jpg', '/d/4.jpg', '/d/5.jpg', '/d/keep.txt']);
  // A failed item does not keep the record: there is no second undo.
  assert.equal(await h.isHidden(page, '#rn-undo'), true);
  await page.evaluate(() => document.getElementById('rn-undo').click());
  await h.flush(page);
  assert.equal((await h.calls(page, 'rename_apply')).length, 2);
  // A new plan clears what the last application said.
  await page.click('#rn-preview');
  await h.waitText(page, '#rn-apply', '执行重命名（5 项）');
  assert.equal(await h.text(page, '#rn-result'), '');
  await page.close();
});

test('an application where every item fails keeps the earlier undo; a rejected one too', async () => {
  const plan1 = [item('/d/a', 'x_a'), item('/d/b', 'x_b')];
  const plan2 = [item('/d/x_a', 'y_x_a')];
  const { page } = await rnPage({
    rules: {
      list_dir: [listed(['/d/a', '/d/b'])],
      rename_preview: [{ value: plan1 }, { value: plan2 }, { value: plan2 }],
      rename_apply: [
        answer([result('/d/a', '/d/x_a'), result('/d/b', '/d/x_b')]),
        answer([result('/d/x_a', '/d/y_x_a', '源文件不存在')]),
        { error: '任务失败: task 9 panicked' },
        { error: 'invalid type: null, expected a boolean' },
        answer([result('/d/x_a', '/d/a'), result('/d/x_b', '/d/b')]),
      ],
    },
  });
  await listFolder(page);
  await page.click('#rn-preview');
  await h.waitText(page, '#rn-plan-ok', '2 / 2 项可执行');
  await page.click('#rn-apply');
  await h.waitText(page, '#rn-result', '完成 2/2');

  await page.click('#rn-preview');
  await h.waitText(page, '#rn-plan-ok', '1 / 1 项可执行');
  await page.click('#rn-apply');
  await h.waitText(page, '#rn-result', '完成 0/1，失败 1：源文件不存在');
  assert.equal(await h.isHidden(page, '#rn-undo'), false);

  // A rejected application: its text, and the plan stays to be applied.
  await page.click('#rn-preview');
  await h.waitText(page, '#rn-plan-ok', '1 / 1 项可执行');
  await page.click('#rn-apply');
  await h.waitText(page, '#rn-result', '任务失败: task 9 panicked');
  assert.equal(await h.isHidden(page, '#rn-plan-wrap'), false);

  // A rejected undo keeps the record; the next undo sends the first run back.
  await page.click('#rn-undo');
  await h.waitText(page, '#rn-result', 'invalid type: null, expected a boolean');
  assert.equal(await h.isHidden(page, '#rn-undo'), false);
  await page.click('#rn-undo');
  await h.waitText(page, '#rn-result', '已撤销 2/2');
  const undos = (await sent(page, 'rename_apply')).slice(3);
  assert.equal(undos.length, 2);
  assert.deepEqual(undos[0], undos[1]);
  assert.deepEqual(undos[1].items.map((x) => [x.from, x.to, x.newName]), [['/d/x_a', '/d/a', 'a'], ['/d/x_b', '/d/b', 'b']]);
  assert.deepEqual((await chips(page)).map((c) => c[1]), ['/d/a', '/d/b']);
  await page.close();
});

test('declined questions send nothing; clearing drops the plan and the list', async () => {
  const { page, dialogs } = await rnPage({
    rules: {
      list_dir: [listed(['/d/a'])],
      rename_preview: [{ value: [item('/d/a', 'b')] }],
      rename_apply: [answer([result('/d/a', '/d/b')])],
    },
    dialogs: (type, msg) => type !== 'confirm' || msg.startsWith('确定'),
  });
  await listFolder(page);
  await page.click('#rn-preview');
  await h.waitText(page, '#rn-plan-ok', '1 / 1 项可执行');
  await page.click('#rn-apply');
  await h.waitText(page, '#rn-result', '完成 1/1');
  await page.click('#rn-undo');
  await h.flush(page);
  assert.equal(dialogs.at(-1).message, '撤销上次执行（1 个文件，恢复原名）？');
  assert.equal((await h.calls(page, 'rename_apply')).length, 1);
  assert.equal(await h.isHidden(page, '#rn-undo'), false);

  await page.click('#rn-clear');
  assert.equal(await h.isHidden(page, '#rn-plan-panel'), true);
  assert.deepEqual(await chips(page), []);
  assert.equal(await h.text(page, '#rn-count'), '');
  await page.close();
});
