'use strict';
// The bridge's page half (frontend/shim.js) as the host injects it: the
// order it hands answers and events to the page in, long messages put
// back together from their pieces, rejections as bare text, and a page
// handler that throws.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

// Runs `body` in the page with the host object, a log to write to and the
// fake native side; answers what the log holds once `until` is true of it.
function inPage(page, body, until) {
  return page.evaluate(async ([b, u]) => {
    const log = [];
    const run = new Function('host', 'log', 'fake', b);
    const done = new Function('log', 'return ' + u);
    run(window.ordalisHost, log, window.__fake);
    for (let i = 0; i < 100 && !done(log); i++) await new Promise((r) => setTimeout(r, 10));
    return log;
  }, [body, until]);
}

test('an answer and its job\'s events in one delivery: the page learns the job id first', async () => {
  const { page, errors } = await h.openPage(browser, { setup: { rules: { x_start: 'hold' } } });
  const log = await inPage(page, `
    host.listen('x-progress', (m) => log.push('event ' + m.payload.n));
    host.invoke('x_start', { dir: '/d' }).then((v) => log.push('answer ' + v.jobId));
    const id = fake.calls.find((c) => c.cmd === 'x_start').id;
    fake.deliver([{ id, ok: true, value: { jobId: 'j1' } },
      { event: 'x-progress', payload: { n: 1 } }, { event: 'x-progress', payload: { n: 2 } }]);
  `, 'log.length === 3');
  assert.deepEqual(log, ['answer j1', 'event 1', 'event 2']);
  assert.deepEqual(await h.calls(page, 'x_start'), [{ cmd: 'x_start', args: { dir: '/d' } }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('long messages are put back together from their pieces, keys in order; stray pieces are dropped', async () => {
  const { page, errors } = await h.openPage(browser, { setup: { rules: { big: 'hold' } } });
  const log = await inPage(page, `
    host.listen('x-done', (m) => log.push(JSON.stringify(m.payload)));
    host.invoke('big', {}).then((v) => log.push(JSON.stringify(v)));
    const id = fake.calls.find((c) => c.cmd === 'big').id;
    fake.deliver([
      // a piece whose head went to an earlier document
      [0, ['stray']],
      { fills: [['payload', 'rows'], ['payload', 'm', 'note']], pieces: 3,
        skeleton: { event: 'x-done', payload: { rows: [], m: { note: '' }, z: 1 } } },
      [0, [{ b: 1, a: 2 }, 2]], [1, '中"'], [0, [3]],
      // a head cut short by a whole message: its pieces go nowhere
      { fills: [['payload', 'rows']], pieces: 2, skeleton: { event: 'x-done', payload: { rows: [] } } },
      [0, ['lost']],
      { event: 'x-done', payload: { whole: true } },
      [0, ['lost too']],
      { fills: [['value', 'files']], pieces: 2, skeleton: { id, ok: true, value: { files: [], n: 2 } } },
      [0, ['a']], [0, ['b']],
    ]);
  `, 'log.length === 3');
  assert.deepEqual(log, [
    '{"rows":[{"b":1,"a":2},2,3],"m":{"note":"中\\""},"z":1}',
    '{"whole":true}',
    '{"files":["a","b"],"n":2}',
  ]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a rejection is its bare text; a handler that throws stops no other', async () => {
  const { page, errors } = await h.openPage(browser, { setup: { rules: { fails: [{ error: '不是目录: /x' }] } } });
  const log = await inPage(page, `
    host.listen('x-progress', () => { throw new Error('handler fault'); });
    host.listen('x-progress', (m) => log.push('second ' + m.payload.n));
    host.invoke('fails', {}).catch((e) => log.push(typeof e + ' ' + e));
    fake.emit('x-progress', { n: 1 });
    // not a list of messages: nothing happens
    fake.deliverText('{"event":"x-progress","payload":{"n":2}}');
    fake.deliverText('not json');
  `, 'log.length === 2');
  assert.deepEqual(log.sort(), ['second 1', 'string 不是目录: /x']);
  await h.until(() => errors.length > 0);
  assert.deepEqual(errors, ['Error: handler fault']);
  await page.close();
});
