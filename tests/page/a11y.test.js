'use strict';
// The page as an outside accessibility engine (axe-core, every rule, the
// experimental ones too) finds it: the home view, every tool at rest and
// with a result drawn, the file browser and the close question. No
// finding of impact critical or serious may stand, except the contrast of
// the theme's faint text colour, which the theme itself fixes. (The real
// window's engine gets the same look in the end-to-end suite e2e.a11y.)

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const AXE = require.resolve('axe-core/axe.min.js');

let browser;
before(async () => { browser = await h.startBrowser('UTC'); });
after(async () => { await browser.close(); });

// The theme's tertiary text colour on its dark backgrounds measures about
// 3.4:1, below the 4.5:1 asked of small text; it is the theme's own choice
// for the version line, meta data and the like. Only that colour is let
// through, and only for the contrast rule.
const THEME_FAINT = '#5c6f6a';

async function findings(page) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ path: AXE });
  return page.evaluate(async () => {
    const rules = {};
    window.axe.getRules(['experimental']).forEach((r) => { rules[r.ruleId] = { enabled: true }; });
    const r = await window.axe.run(document, { rules, resultTypes: ['violations'] });
    return r.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => ({
        target: n.target.join(' '),
        impact: n.impact,
        fg: ((n.any[0] || {}).data || {}).fgColor,
      })),
    }));
  });
}

function serious(found) {
  const out = [];
  for (const v of found) {
    for (const n of v.nodes) {
      if (n.impact !== 'critical' && n.impact !== 'serious') continue;
      if (v.id === 'color-contrast' && n.fg === THEME_FAINT) continue;
      out.push(`${v.id} (${n.impact}): ${n.target}`);
    }
  }
  return out;
}

// ---- each view with a result drawn, as its own tests make one ----

const MB = 1024 * 1024;
const LONG = '/root/' + 'x'.repeat(120) + '.txt';
// Enough rows that every table counts as a data table to the engine.
const SIX = [1, 2, 3, 4, 5, 6];

async function scan(page, { pick, label, button, cmd, done }) {
  await h.pickFolder(page, pick, label);
  const job = await h.startJob(page, { button, cmd });
  await job.done(done);
}

// A view whose result comes from an awaited command: the folder, the
// button, and the element that shows the result.
const asked = (pick, label, button, shows) => async (page) => {
  await h.pickFolder(page, pick, label);
  await page.click(button);
  await page.waitForSelector(shows);
};

async function pickFiles(page, button, names) {
  await page.click(button);
  await h.waitText(page, '#fp-path', '/root');
  for (const name of names) await page.click(`.fp-row[data-kind="file"]:has-text("${name}")`);
  await page.click('#fp-confirm');
}

const dupFile = (path) => ({ path, name: path.split('/').pop(), size: 2 * MB, modified: 1700000000 });
const image = (path, distance) => ({ path, name: path.split('/').pop(), size: 4096, modified: 1700000000, distance });
const child = (name, isDir, size) => ({ path: '/root/' + name, name, isDir, size, files: isDir ? 12 : 1 });
const entry = (path, size, isDir = false) => ({ path, name: path.split('/').pop(), isDir, size });
const renameItem = (from, newName, reason = '') =>
  ({ from, newName, ok: !reason, reason, to: reason ? from : '/root/' + newName });
const move = (name, folder, ok = true) => ({
  from: '/root/' + name, to: ok ? '/root/' + folder + '/' + name : '/root/' + name, folder, ok,
  reason: ok ? '' : '未匹配分类，保持原位',
});

const FILES = { '/root': { dirs: ['sub'], files: [['a.txt', 3], ['b.txt', 3]] }, '/root/sub': {} };

const VIEWS = {
  search: async (page) => {
    await h.pickFolder(page, '#se-pick-dir', '#se-dir');
    await page.fill('#se-name', 'a');
    const job = await h.startJob(page, { button: '#se-start', cmd: 'search_start' });
    await job.done({
      truncated: false,
      hits: SIX.map((k) => ({ path: k === 6 ? LONG : `/root/a${k}.txt`, name: `a${k}.txt`, size: 1280 * k,
        modified: 1700000000, matchLine: k % 2 ? [k, 'a line'] : null })),
    });
  },
  dup: (page) => scan(page, {
    pick: '#dp-pick-dir', label: '#dp-dir', button: '#dp-start', cmd: 'dup_start',
    done: { groups: [{ hash: 'ab'.repeat(32), size: 2 * MB, files: SIX.map((k) => dupFile(`/root/a${k}.bin`)) }] },
  }),
  rename: async (page) => {
    await page.click('#rn-pick-dir');
    await h.waitText(page, '#fp-path', '/root');
    await page.click('#fp-confirm');
    await page.waitForSelector('#rn-list .chip');
    await page.fill('#rn-prefix', 'x_');
    await page.click('#rn-preview');
    await page.waitForSelector('#rn-plan-table tbody tr');
  },
  disk: (page) => scan(page, {
    pick: '#dk-pick-dir', label: '#dk-dir', button: '#dk-start', cmd: 'disk_start',
    done: {
      report: {
        root: '/root', totalSize: 3 * MB, totalFiles: 13,
        children: [child('sub', true, 2 * MB), child('a.txt', false, MB)],
        largest: SIX.map((k) => ({ path: `/root/a${k}.txt`, name: `a${k}.txt`, size: MB / k })),
      },
    },
  }),
  classify: asked('#cl-pick-dir', '#cl-dir', '#cl-preview', '#cl-plan-table tbody tr'),
  junk: (page) => scan(page, {
    pick: '#jk-pick-dir', label: '#jk-dir', button: '#jk-start', cmd: 'junk_start',
    done: {
      report: {
        items: SIX.map((k) => ({
          path: `/root/${k}/.DS_Store`, name: '.DS_Store', size: 10, group: 'macos', pattern: '.DS_Store',
        })),
        count: 6, totalBytes: 60, skippedOwned: 0, skippedAge: 2, skippedProtected: 0, scanned: 40,
      },
    },
  }),
  similar: (page) => scan(page, {
    pick: '#sm-pick-dir', label: '#sm-dir', button: '#sm-start', cmd: 'similar_start',
    done: {
      report: {
        groups: [{ images: SIX.map((k) => image(`/root/a${k}.jpg`, k - 1)) }], scanned: 6, failed: 0, truncated: false,
      },
    },
  }),
  empty: (page) => scan(page, {
    pick: '#em-pick-dir', label: '#em-dir', button: '#em-start', cmd: 'empty_start',
    done: { count: 6, dirs: SIX.map((k) => `/root/sub/${k}`) },
  }),
  diff: async (page) => {
    await h.pickFolder(page, '#df-pick-left', '#df-left', '/root');
    await h.pickFolder(page, '#df-pick-right', '#df-right', '/root/sub');
    const job = await h.startJob(page, { button: '#df-start', cmd: 'diff_start' });
    await job.done({
      report: {
        left: '/root', right: '/root/sub', identicalFiles: 3, comparedFiles: 4,
        onlyLeft: SIX.map((k) => entry(`docs/a${k}.txt`, 2048 * k, k === 1)),
        onlyRight: SIX.map((k) => entry(`new${k}`, 0, true)),
        changed: SIX.map((k) => entry(`big${k}.iso`, 3 * MB)),
      },
    });
  },
  hash: async (page) => {
    await pickFiles(page, '#hs-pick-files', ['a.txt', 'b.txt']);
    const job = await h.startJob(page, { button: '#hs-start', cmd: 'hash_start' });
    await job.done({
      algo: 'SHA-256',
      rows: SIX.map((k) => ({ path: `/root/a${k}.txt`, name: `a${k}.txt`, hash: k === 6 ? '' : 'ba'.repeat(32), size: 3,
        err: k === 6 ? '无法打开 /root/a6.txt' : '' })),
    });
    await page.fill('#hs-expected', 'ba'.repeat(32));
  },
  tree: asked('#tr-pick-dir', '#tr-dir', '#tr-gen', '#tr-out:not(.hidden)'),
  hygiene: (page) => scan(page, {
    pick: '#hy-pick-dir', label: '#hy-dir', button: '#hy-start', cmd: 'hygiene_start',
    done: {
      issues: SIX.map((k) => {
        const name = k % 2 ? `a${k}  b.txt` : `con${k}`;
        const fixable = k % 2 === 1;
        return {
          path: '/root/' + name, name, fixable, suggested: fixable ? `a${k} b.txt` : name,
          issues: [fixable ? '含连续空格' : '「CON」是 Windows 保留设备名'],
        };
      }),
    },
  }),
};

const RULES = {
  list_dir: [{ value: { files: SIX.map((k) => ({ name: `a${k}.txt`, path: `/root/a${k}.txt`, size: 3 })) } }],
  rename_preview: [{
    value: SIX.map((k) => renameItem(`/root/a${k}.txt`, `x_a${k}.txt`, k === 6 ? '目标已存在同名文件' : '')),
  }],
  classify_preview: [{ value: SIX.map((k) => move(`a${k}.jpg`, '图片', k !== 6)) }],
  tree_render: [{ value: { text: 'root\n├── a.txt\n└── sub' } }],
};

test('every view at rest and with its result, the file browser, the close question: nothing serious', async () => {
  const { page, errors } = await h.openPage(browser, { setup: { tree: FILES, rules: RULES } });
  const seen = {};
  const look = async (name) => { seen[name] = serious(await findings(page)); };

  await look('home');
  await h.emit(page, 'close-ask', null);
  await look('home, close question');
  await page.click('#close-tray');
  for (const [view, drawResult] of Object.entries(VIEWS)) {
    await page.click(`.nav-item[data-view="${view}"]`);
    await look(view);
    await drawResult(page);
    await look(view + ', with result');
  }
  // What no rule of the engine looks at: the treemap, a picture whose
  // content the rows beside it give again, is one, with its heading's name.
  await page.click('.nav-item[data-view="disk"]');
  assert.equal(await page.getByRole('img', { name: '空间占用图', exact: true }).count(), 1);

  await page.click('.nav-item[data-view="hash"]');
  await page.click('#hs-pick-files');
  await h.waitText(page, '#fp-path', '/root');
  await page.click('.fp-row[data-kind="file"]:has-text("a.txt")');
  await look('file browser');
  await page.click('#fp-cancel');

  const left = Object.entries(seen).filter(([, list]) => list.length);
  assert.deepEqual(left, [], left.map(([name, list]) => `${name}:\n  ${list.join('\n  ')}`).join('\n'));
  assert.deepEqual(errors, []);
  await page.close();
});
