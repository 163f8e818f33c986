'use strict';
// Long result lists draw only the rows in sight: with 5,000 rows of long
// paths the page holds a screenful, keeps the whole scroll height, and what
// the rows say (ticks, keep marks, the summaries, select-all, the paths
// sent to the trash or the move) is that of every row, drawn or not.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

// A 200-character path for entry k, made inside the page as the results are.
const LONG_PATH = `(k, tag) => { const head = '/root/' + tag + '-' + 'deep-folder-'.repeat(13).slice(0, 150) + '/';
  const name = 'file_' + String(k).padStart(5, '0'); return head + name + '_'.repeat(200 - head.length - name.length - 4) + '.bin'; }`;

// Scrolls a box to y and waits until the frame that follows has been drawn.
const scrollTo = (page, sel, y) => page.evaluate(async ([s, top]) => {
  const box = document.querySelector(s);
  box.scrollTop = top === 'end' ? box.scrollHeight : top;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
}, [sel, y]);

// What the page holds of a list: its row elements (gaps left out) and, for
// each, its index and tick.
const drawn = (page, sel) => page.evaluate((s) => Array.from(document.querySelectorAll(s + ' input[type="checkbox"]'),
  (b) => [Number(b.dataset.i ?? b.dataset.f), b.checked, b.dataset.g === undefined ? null : Number(b.dataset.g)]), sel);

test('5,000 search hits: a screenful drawn, the whole height kept, ticks and select-all on every hit', async () => {
  const { page, errors } = await h.openView(browser, 'search', {
    setup: {
      tree: { '/root': { dirs: ['out'], files: [] }, '/root/out': { dirs: [], files: [] } },
      rules: { search_start: [{ value: { jobId: 's1' } }], transfer_plan: [{ value: [] }] },
    },
  });
  await h.pickFolder(page, '#se-pick-dir', '#se-dir');
  await page.fill('#se-name', 'file_');
  await h.startJob(page, { button: '#se-start', cmd: 'search_start', id: 's1' });
  await page.evaluate((make) => {
    const path = new Function('return ' + make)();
    const hits = [];
    for (let k = 0; k < 5000; k++) {
      const p = path(k, 's');
      hits.push({ path: p, name: p.split('/').pop(), size: k, modified: 0, matchLine: [k + 1, 'line ' + k] });
    }
    window.__fake.emit('search-done', { jobId: 's1', cancelled: false, hits, truncated: true });
  }, LONG_PATH);
  assert.equal(await h.text(page, '#se-count'), '5000 项（已达上限截断）');
  const wrap = '#se-result-panel .table-wrap';
  const geometry = () => page.evaluate((s) => {
    const box = document.querySelector(s);
    const rows = Array.from(box.querySelectorAll('tbody tr:not(.vl-gap)'));
    const pitch = rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top;
    return { rows: rows.length, height: box.scrollHeight - box.querySelector('thead').offsetHeight, pitch };
  }, wrap);
  const g = await geometry();
  assert.ok(g.rows > 5 && g.rows < 60, `${g.rows} rows in the page`);
  assert.ok(Math.abs(g.height - 5000 * g.pitch) < 3, `scroll height ${g.height} for 5000 rows of ${g.pitch}`);

  // Ticks cleared near the top and in the middle stay cleared when their
  // rows come back, and the rows in between are drawn as they come.
  await page.locator('#se-table input[data-i="3"]').uncheck();
  await scrollTo(page, wrap, 2500 * g.pitch);
  await page.locator('#se-table input[data-i="2500"]').uncheck();
  const middle = await drawn(page, '#se-table');
  assert.ok(middle.some(([i]) => i === 2499) && middle.every(([i, on]) => on === (i !== 2500)), 'rows around 2500');
  await scrollTo(page, wrap, 0);
  assert.deepEqual((await drawn(page, '#se-table')).filter(([, on]) => !on).map(([i]) => i), [3]);
  assert.ok((await geometry()).rows < 60);

  // Hidden and shown again, the list is not drawn anew.
  await page.evaluate(() => {
    window.__changes = 0;
    new MutationObserver((m) => { window.__changes += m.length; })
      .observe(document.getElementById('se-table'), { childList: true, subtree: true });
  });
  await page.click('.nav-item[data-view="home"]');
  await page.click('.nav-item[data-view="search"]');
  await h.nextFrame(page);
  assert.equal(await page.evaluate(() => window.__changes), 0);

  // The move takes every ticked hit, in table order.
  await h.pickFolder(page, '#se-pick-target', '#se-target', '/root/out');
  const planned = async () => {
    await page.click('#se-move');
    await h.waitText(page, '#se-action-hint', '没有可处理的项');
    return (await h.calls(page, 'transfer_plan')).pop().args.paths;
  };
  const paths = await planned();
  assert.equal(paths.length, 4998);
  const all = await page.evaluate((make) => {
    const path = new Function('return ' + make)();
    return Array.from({ length: 5000 }, (_, k) => path(k, 's'));
  }, LONG_PATH);
  assert.deepEqual(paths, all.filter((p, k) => k !== 3 && k !== 2500));

  // Select-all ticks every hit, drawn or not, then clears them all.
  await page.click('#se-sel-all');
  assert.deepEqual(await planned(), all);
  assert.ok((await drawn(page, '#se-table')).every(([, on]) => on));
  await page.click('#se-sel-all');
  await page.click('#se-move');
  assert.equal(await h.text(page, '#se-action-hint'), '请先勾选文件');
  assert.ok((await drawn(page, '#se-table')).every(([, on]) => !on));
  assert.deepEqual(errors, []);
  await page.close();
});

test('2,500 duplicate groups of two: keep marks, the hint and the trash follow every tick', async () => {
  const { page, dialogs, errors } = await h.openView(browser, 'dup', {
    setup: { rules: { dup_start: [{ value: { jobId: 'j1' } }], trash_paths: 'hold' } },
  });
  await h.pickFolder(page, '#dp-pick-dir', '#dp-dir');
  await h.startJob(page, { button: '#dp-start', cmd: 'dup_start', id: 'j1' });
  await page.evaluate((make) => {
    const path = new Function('return ' + make)();
    const groups = [];
    for (let g = 0; g < 2500; g++) {
      const files = [0, 1].map((f) => ({ path: path(g, 'ab'[f]), name: '', size: 1024, modified: 0 }));
      groups.push({ hash: String(g).padStart(64, '0'), size: 1024, files });
    }
    window.__fake.emit('dup-done', { jobId: 'j1', cancelled: false, groups });
  }, LONG_PATH);
  assert.equal(await h.text(page, '#dp-summary'), '发现 2500 组重复，可释放约 2.44 MB');
  assert.equal(await h.text(page, '#dp-action-hint'), '已选 2500 个，将释放约 2.44 MB（移入废纸篓可恢复）');
  const counts = () => page.evaluate(() => ({
    cards: document.querySelectorAll('#dp-groups .dup-group').length,
    rows: document.querySelectorAll('#dp-groups .dup-file').length,
  }));
  const first = await counts();
  assert.ok(first.rows > 10 && first.rows < 200, `${first.rows} rows in the page`);

  // The kept first file of group 0 ticked: its mark goes.
  await page.locator('#dp-groups input[data-g="0"][data-f="0"]').check();
  // At the end the last card stands where the whole list ends: right above
  // the action panel.
  await scrollTo(page, 'main', 'end');
  const end = await page.evaluate(() => {
    const cards = document.querySelectorAll('#dp-groups .dup-group');
    const last = cards[cards.length - 1];
    return {
      head: last.querySelector('.dup-head .hash').textContent,
      gap: document.getElementById('dp-action').getBoundingClientRect().top - last.getBoundingClientRect().bottom,
    };
  });
  assert.equal(end.head, '0000000000000000…');
  assert.ok(Math.abs(end.gap - 12) < 2, `the action panel ${end.gap}px below the last card`);
  await page.locator('#dp-groups input[data-g="2499"][data-f="1"]').uncheck();
  const keep = (g, f) => page.evaluate(([gi, fi]) => !!document.querySelector(`#dp-groups input[data-g="${gi}"][data-f="${fi}"]`)
    .closest('.dup-file').querySelector('.keep'), [g, f]);
  assert.deepEqual([await keep(2499, 0), await keep(2499, 1)], [true, true]);
  assert.equal(await h.text(page, '#dp-action-hint'), '已选 2500 个，将释放约 2.44 MB（移入废纸篓可恢复）');
  await scrollTo(page, 'main', 0);
  assert.deepEqual([await keep(0, 0), await keep(0, 1)], [false, false]);
  assert.deepEqual((await drawn(page, '#dp-groups')).slice(0, 2), [[0, true, 0], [1, true, 0]]);
  assert.ok((await counts()).rows < 200);

  // The trash: every ticked file in page order, whether drawn or not.
  await page.click('#dp-trash');
  await h.until(() => dialogs.length === 1);
  assert.equal(dialogs[0].message, '将 2500 个文件移入废纸篓？（可在废纸篓恢复）');
  const sent = (await h.calls(page, 'trash_paths'))[0].args.paths;
  const want = await page.evaluate((make) => {
    const path = new Function('return ' + make)();
    const out = [path(0, 'a'), path(0, 'b')];
    for (let g = 1; g < 2499; g++) out.push(path(g, 'b'));
    return out;
  }, LONG_PATH);
  assert.deepEqual(sent, want);
  assert.deepEqual(errors, []);
  await page.close();
});

test('5,000 empty folders: a row unticked far down stays out of the trash', async () => {
  const { page } = await h.openView(browser, 'empty', {
    setup: { rules: { empty_start: [{ value: { jobId: 'j1' } }], trash_paths: 'hold' } },
  });
  await h.pickFolder(page, '#em-pick-dir', '#em-dir');
  await h.startJob(page, { button: '#em-start', cmd: 'empty_start', id: 'j1' });
  const dirs = await page.evaluate((make) => {
    const path = new Function('return ' + make)();
    const list = Array.from({ length: 5000 }, (_, k) => path(k, 'e'));
    window.__fake.emit('empty-done', { jobId: 'j1', cancelled: false, count: list.length, dirs: list });
    return list;
  }, LONG_PATH);
  assert.equal(await h.text(page, '#em-summary'), '发现 5000 个空目录');
  const wrap = '#em-panel .table-wrap';
  await scrollTo(page, wrap, 'end');
  await page.locator('#em-table input[data-i="4998"]').uncheck();
  await scrollTo(page, wrap, 0);
  await page.click('#em-trash');
  await h.flush(page);
  assert.deepEqual((await h.calls(page, 'trash_paths'))[0].args.paths, dirs.filter((d, k) => k !== 4998));
  await page.close();
});

// Scrolled a little at a time, then far: the rows in the page are a run
// without holes, in list order, that covers all that is in sight, and a
// row that stays in sight stays the same element (a scroll brings in and
// takes out rows at the ends only).
const WALKS = [
  {
    view: 'empty', scroller: '#em-panel .table-wrap', rows: '#em-table tbody tr:not(.vl-gap)',
    pick: ['#em-pick-dir', '#em-dir'], start: ['#em-start', 'empty_start'], event: 'empty-done',
    // The payload, and the size of each group (one group for a table).
    make: `(path) => {
      const dirs = Array.from({ length: 5000 }, (_, k) => path(k, 'e'));
      return [{ count: dirs.length, dirs }, [5000]];
    }`,
  },
  {
    // Groups of two to five files, so that cards begin and end all over
    // the screen.
    view: 'dup', scroller: 'main', rows: '#dp-groups .dup-file',
    pick: ['#dp-pick-dir', '#dp-dir'], start: ['#dp-start', 'dup_start'], event: 'dup-done',
    make: `(path) => {
      const groups = Array.from({ length: 1500 }, (_, g) => ({
        hash: String(g).padStart(64, '0'), size: 10,
        files: Array.from({ length: 2 + (g % 4) }, (_, f) => ({ path: path(g, 'abcde'[f]), name: '', size: 10, modified: 0 })),
      }));
      return [{ groups }, groups.map((g) => g.files.length)];
    }`,
  },
];

for (const w of WALKS) {
  test(`${w.view}: scrolling keeps the rows in sight drawn, in order, and the rows that stay untouched`, async () => {
    const { page, errors } = await h.openView(browser, w.view);
    await h.pickFolder(page, ...w.pick);
    await h.startJob(page, { button: w.start[0], cmd: w.start[1], id: 'j1' });
    await page.evaluate(([make, pathOf, event]) => {
      const [payload, sizes] = new Function('return ' + make)()(new Function('return ' + pathOf)());
      window.__fake.emit(event, { jobId: 'j1', cancelled: false, ...payload });
      window.__sizes = sizes;
    }, [w.make, LONG_PATH, w.event]);
    const faults = await page.evaluate(async ([scroller, rowSel]) => {
      // The engine keeps every range the page still holds up to date on
      // each change of the document, so a scroll must leave none behind.
      let ranges = 0;
      const make = Document.prototype.createRange;
      Document.prototype.createRange = function () { ranges++; return make.call(this); };
      const box = document.querySelector(scroller);
      const sizes = window.__sizes;
      const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const key = (row) => {
        const b = row.querySelector('input[type="checkbox"]');
        return [Number(b.dataset.g ?? 0), Number(b.dataset.i ?? b.dataset.f)];
      };
      const out = [];
      const look = (when) => {
        const rows = Array.from(document.querySelectorAll(rowSel));
        const keys = rows.map(key);
        for (let k = 1; k < keys.length; k++) {
          const [g0, r0] = keys[k - 1];
          const [g1, r1] = keys[k];
          const next = g1 === g0 ? r1 === r0 + 1 : g1 === g0 + 1 && r1 === 0 && r0 === sizes[g0] - 1;
          if (!next) out.push(`${when}: ${keys[k - 1]} then ${keys[k]}`);
        }
        const view = box.getBoundingClientRect();
        const first = rows[0].getBoundingClientRect();
        const last = rows[rows.length - 1].getBoundingClientRect();
        const [gl, rl] = keys[keys.length - 1];
        const atStart = keys[0][0] === 0 && keys[0][1] === 0;
        const atEnd = gl === sizes.length - 1 && rl === sizes[gl] - 1;
        if (!atStart && first.top > view.top + 1) out.push(`${when}: nothing drawn above row ${keys[0]}`);
        if (!atEnd && last.bottom < view.bottom - 1) out.push(`${when}: nothing drawn below row ${keys[keys.length - 1]}`);
        return rows;
      };
      await frame();
      for (let step = 0; step < 80; step++) {
        const before = look('step ' + step);
        // The row at the middle of the view, which a short scroll leaves in sight.
        const mid = (box.getBoundingClientRect().top + box.getBoundingClientRect().bottom) / 2;
        const kept = before.find((r) => r.getBoundingClientRect().bottom > mid);
        const was = kept && String(key(kept));
        box.scrollTop += 97;
        await frame();
        const now = Array.from(document.querySelectorAll(rowSel)).find((r) => String(key(r)) === was);
        if (kept && now !== kept) out.push(`step ${step}: row ${was} was drawn anew`);
      }
      for (const where of [box.scrollHeight, box.scrollHeight / 2, 0]) {
        box.scrollTop = where;
        await frame();
        look('at ' + Math.round(where));
      }
      if (ranges) out.push(`${ranges} ranges made`);
      return out;
    }, [w.scroller, w.rows]);
    assert.deepEqual(faults, []);
    assert.deepEqual(errors, []);
    await page.close();
  });
}
