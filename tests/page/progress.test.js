'use strict';
// The progress block under a real scan's load, through the duplicate finder,
// whose bar shows a percentage: a flood of events, and a long name in the line.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

async function scanning(size) {
  const opened = await h.openView(browser, 'dup');
  if (size) await opened.page.setViewportSize(size);
  await h.pickFolder(opened.page, '#dp-pick-dir', '#dp-dir');
  const job = await h.startJob(opened.page, { button: '#dp-start', cmd: 'dup_start' });
  return { ...opened, job };
}

test('a flood of progress events moves the fill once, to the percentage the text shows', async () => {
  const { page } = await scanning();
  // 300 events within a few milliseconds, as a big scan sends them. The fill
  // is read after each one, as a web view that renders between two
  // deliveries does: every new width it finds starts a new transition.
  // The frame is awaited inside the page, so that a slow machine cannot let
  // the 0.15 s transition end before it is looked at.
  const seen = await page.evaluate(async () => {
    const bar = document.getElementById('dp-bar');
    const transitions = new Set();
    const collect = () => bar.getAnimations({ subtree: true }).forEach((a) => transitions.add(a));
    for (let k = 1; k <= 300; k++) {
      window.__fake.emit('dup-progress', {
        jobId: 'j1', phase: 'full', done: Math.round(k * 910 / 300), total: 1000, current: 'f' + k,
      });
      getComputedStyle(bar, '::after').width;
      collect();
    }
    const beforeFrame = transitions.size;
    await new Promise((r) => requestAnimationFrame(() => r()));
    collect();
    // The fill eases to its width in 0.15 s; finishing shows where it goes.
    bar.getAnimations({ subtree: true }).forEach((a) => a.finish());
    const width = parseFloat(getComputedStyle(bar, '::after').width);
    return {
      beforeFrame,
      afterFrame: transitions.size,
      percent: Math.round(width / bar.clientWidth * 100),
      line: document.getElementById('dp-progress-text').textContent,
    };
  });
  assert.deepEqual(seen, { beforeFrame: 0, afterFrame: 1, percent: 91, line: '全量哈希 910 / 1000 · f300' });
  await page.close();
});

test('a bar write still waiting for its frame when the scan ends does not come back', async () => {
  const { page } = await scanning();
  await page.evaluate(() => {
    window.__fake.emit('dup-progress', { jobId: 'j1', phase: 'full', done: 64, total: 100, current: 'a' });
    window.__fake.emit('dup-done', { jobId: 'j1', cancelled: false, groups: [] });
  });
  await h.nextFrame(page);
  await h.nextFrame(page);
  assert.equal(await page.evaluate(() => document.getElementById('dp-bar').style.getPropertyValue('--pct')), '0%');
  await page.close();
});

test('a 200-character name in the progress line: the bar keeps its width, the line ends in an ellipsis', async () => {
  const { page, job } = await scanning({ width: 920, height: 620 });
  const name = 'IMG_' + 'x'.repeat(192) + '.jpg';
  await job.progress({ phase: 'partial', done: 64, total: 300, current: name });
  await h.nextFrame(page);
  const layout = await page.evaluate(() => {
    const block = document.getElementById('dp-progress').getBoundingClientRect();
    const bar = document.getElementById('dp-bar').getBoundingClientRect();
    const line = document.getElementById('dp-progress-text');
    const cs = getComputedStyle(line);
    const main = document.querySelector('.main');
    return {
      barKeepsHalf: bar.width >= block.width / 2 - 1,
      lineCut: line.scrollWidth > line.clientWidth,
      ellipsis: [cs.textOverflow, cs.overflowX, cs.whiteSpace],
      lineInside: line.getBoundingClientRect().right <= block.right + 0.5,
      mainSideways: main.scrollWidth > main.clientWidth,
      pageSideways: document.documentElement.scrollWidth > innerWidth,
    };
  });
  assert.deepEqual(layout, {
    barKeepsHalf: true, lineCut: true, ellipsis: ['ellipsis', 'hidden', 'nowrap'],
    lineInside: true, mainSideways: false, pageSideways: false,
  });
  assert.equal(await h.text(page, '#dp-progress-text'), '头部比对 64 / 300 · ' + name);

  // A short line leaves the bar the rest of the row, as before.
  await job.progress({ phase: 'partial', done: 65, total: 300, current: 'a.jpg' });
  const short = await page.evaluate(() => {
    const block = document.getElementById('dp-progress').getBoundingClientRect();
    const bar = document.getElementById('dp-bar').getBoundingClientRect();
    const line = document.getElementById('dp-progress-text');
    return Math.round(block.width - bar.width - line.getBoundingClientRect().width);
  });
  assert.equal(short, 10, 'only the gap is left between bar and line');
  await page.close();
});

// A progress event that leaves out the name at hand (or any member a line
// names) shows nothing in its place, in every view whose line names one.
const WITHOUT_CURRENT = [
  { view: 'search', picks: [['#se-pick-dir', '#se-dir']], fill: ['#se-name', 'x'], start: ['#se-start', 'search_start'],
    line: '#se-progress-text', p: { done: 3 }, want: '已扫描 3 项 · ' },
  { view: 'dup', picks: [['#dp-pick-dir', '#dp-dir']], start: ['#dp-start', 'dup_start'],
    line: '#dp-progress-text', p: { phase: 'collect', done: 3 }, want: '遍历文件 3 · ' },
  { view: 'junk', picks: [['#jk-pick-dir', '#jk-dir']], start: ['#jk-start', 'junk_start'],
    line: '#jk-summary', p: { done: 3, current: null }, want: '扫描中 3 项 · ' },
  { view: 'hygiene', picks: [['#hy-pick-dir', '#hy-dir']], start: ['#hy-start', 'hygiene_start'],
    line: '#hy-summary', p: { done: 3 }, want: '检查中 3 项 · ' },
  { view: 'diff', picks: [['#df-pick-left', '#df-left'], ['#df-pick-right', '#df-right']], start: ['#df-start', 'diff_start'],
    line: '#df-status', p: { done: 3 }, want: '已遍历 3 项 · ' },
  { view: 'similar', picks: [['#sm-pick-dir', '#sm-dir']], start: ['#sm-start', 'similar_start'],
    line: '#sm-status', p: { done: 3, total: 9 }, want: '[] 3/9 ' },
  { view: 'hash', files: '#hs-pick-files', start: ['#hs-start', 'hash_start'],
    line: '#hs-count', p: { done: 3, total: 9 }, want: '计算中 3/9 · ' },
];

test('a progress event without the name at hand leaves its place empty', async () => {
  const seen = [];
  for (const c of WITHOUT_CURRENT) {
    const { page } = await h.openView(browser, c.view, { setup: { tree: { '/root': { dirs: [], files: [['a', 1]] } } } });
    for (const [button, label] of c.picks || []) await h.pickFolder(page, button, label);
    if (c.files) {
      await page.click(c.files);
      await h.waitText(page, '#fp-path', '/root');
      await page.click('.fp-row[data-kind="file"]');
      await page.click('#fp-confirm');
    }
    if (c.fill) await page.fill(...c.fill);
    const job = await h.startJob(page, { button: c.start[0], cmd: c.start[1] });
    await job.progress(c.p);
    seen.push([c.view, await h.text(page, c.line)]);
    await page.close();
  }
  assert.deepEqual(seen, WITHOUT_CURRENT.map((c) => [c.view, c.want]));
});
