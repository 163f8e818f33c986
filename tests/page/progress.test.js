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
