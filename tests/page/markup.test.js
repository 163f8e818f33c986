'use strict';
// Markup on the page: the html`` template escapes what it is given unless it
// is marked as markup, and every source file builds its markup that way.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

test('html escapes every value except markup', async () => {
  const { page } = await h.openPage(browser, { probe: true });
  const seen = await page.evaluate(() => {
    const { html, raw } = window.__probe;
    const s = `<b>x</b> & "q" 'a'`;
    const out = (m) => String(m);
    return [
      out(html`<span title="${s}">${s}</span>`),
      out(html`${5}${0}${''}`),
      out(html`${null}|${undefined}|${false}`),
      out(html`<p>${html`<i>${s}</i>`}</p>`),
      out(html`${[html`<i>1</i>`, '<i>2</i>', [html`<b>3</b>`]]}`),
      out(html`${raw('<br>')}`),
    ];
  });
  const esc = '&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot; &#39;a&#39;';
  assert.deepEqual(seen, [
    `<span title="${esc}">${esc}</span>`,
    '50',
    '||false',
    `<p><i>${esc}</i></p>`,
    '<i>1</i>&lt;i&gt;2&lt;/i&gt;<b>3</b>',
    '<br>',
  ]);
  await page.close();
});

test('markup enters the document only from html``: a plain string is refused', async () => {
  const { page } = await h.openPage(browser, { probe: true });
  const seen = await page.evaluate(() => {
    const { html, setHtml, appendHtml } = window.__probe;
    const el = document.createElement('div');
    const refused = (f) => { try { f(); return 'taken'; } catch (e) { return e.name; } };
    return {
      set: refused(() => setHtml(el, '<b>x</b>')),
      append: refused(() => appendHtml(el, '<b>x</b>')),
      concatenated: refused(() => setHtml(el, html`<i>a</i>` + html`<i>b</i>`)),
      taken: (setHtml(el, html`<i>${'<b>'}</i>`), appendHtml(el, html`<u></u>`), el.innerHTML),
    };
  });
  assert.deepEqual(seen, { set: 'TypeError', append: 'TypeError', concatenated: 'TypeError', taken: '<i>&lt;b&gt;</i><u></u>' });
  await page.close();
});

// The script's sources, read as text: markup is built with html`` and goes
// in through setHtml/appendHtml, so a view cannot forget to escape.
const SRC = path.resolve(__dirname, '..', '..', 'frontend', 'src');
const sources = () => {
  const list = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? list(path.join(dir, e.name)) : e.name.endsWith('.js') ? [path.join(dir, e.name)] : []);
  return list(SRC).map((file) => ({ file: path.relative(SRC, file), text: fs.readFileSync(file, 'utf8') }));
};

test('no source file writes markup around the html`` template', () => {
  const rules = [
    // The two doors of helpers.js are the only writers of markup.
    ['writes markup directly', /\.(innerHTML|outerHTML)\s*=|insertAdjacentHTML|document\.write/, (f) => f !== 'helpers.js'],
    // Markup in a quoted string would be built by concatenation.
    ['builds markup in a string', /(['"])\s*<\/?[a-zA-Z][^'"]*\1/, () => true],
    // raw() vouches only for a fixed text of the page itself.
    ['passes raw() a value', /\braw\((?!\s*['"])/, (f) => f !== 'helpers.js'],
  ];
  const found = [];
  for (const { file, text } of sources()) {
    text.split('\n').forEach((line, i) => {
      if (/^\s*\/\//.test(line)) return;
      for (const [what, re, applies] of rules) {
        if (applies(file) && re.test(line)) found.push(`${file}:${i + 1} ${what}: ${line.trim()}`);
      }
    });
  }
  assert.deepEqual(found, []);
  assert.ok(sources().some((s) => s.file === path.join('views', 'dup.js')), 'the view files are read');
});
