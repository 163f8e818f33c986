'use strict';
// Opens the built page (the folder the build joins frontend/ into) in headless
// Chromium with the bridge's real page half (shim.js, filled in as the host
// fills it) in front of a scripted native side. The fake answers from a small
// in-memory folder tree and from per-command rules, records every call, and
// lets a test hold an answer back and settle it later, or send events
// whenever it likes; all of it reaches the page through the shim.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  throw new Error('playwright-core is missing: run "npm ci" in tests/page');
}

// ctest names the build's page folder; by hand, the release build's is used.
const FRONTEND = path.resolve(process.env.ORDALIS_PAGE_DIR || path.join(__dirname, '..', '..', 'build', 'frontend'));
if (!fs.existsSync(path.join(FRONTEND, 'app.js'))) {
  throw new Error(`no built page in ${FRONTEND}: build first, or set ORDALIS_PAGE_DIR`);
}
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
// The shim's placeholders as the host fills them: the message handler's
// name, the run's token, the delivery hook.
const SHIM_NAMES = { handler: 'ordalis', token: 'page-test-token', hook: '__ordalis_page_test' };
const SHIM = fs.readFileSync(path.join(FRONTEND, 'shim.js'), 'utf8')
  .replaceAll('@HANDLER@', SHIM_NAMES.handler)
  .replaceAll('@TOKEN@', SHIM_NAMES.token)
  .replaceAll('@HOOK@', SHIM_NAMES.hook);
const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// Below /probe/ the page script is served with some of its inner functions
// handed to the test: the file browser's modes that no finished view opens
// yet, and the markup helpers.
const PROBE = '\nwindow.__probe = { fileDialog, switchView, html, raw, setHtml, appendHtml };\n})();\n';

function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let rel = url.pathname;
    const probe = rel.startsWith('/probe/');
    if (probe) rel = rel.slice('/probe'.length);
    const file = path.join(FRONTEND, path.normalize(rel));
    if (!file.startsWith(FRONTEND) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    let body = fs.readFileSync(file);
    if (probe && rel === '/app.js') {
      const text = body.toString('utf8');
      const end = text.lastIndexOf('})();');
      body = Buffer.from(text.slice(0, end) + PROBE, 'utf8');
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Runs in the page before the shim and the page's script. `setup` is plain
// data from the test; `names` are the shim's.
function fakeHost(setup, names) {
  const tree = setup.tree || {};
  const rules = setup.rules || {};
  const home = setup.home || '/root';
  if (!tree[home]) tree[home] = { dirs: [], files: [] };
  const calls = [];

  const trimSlash = (p) => (p.length > 1 && p.endsWith('/') ? p.slice(0, -1) : p);
  const parentOf = (p) => {
    const t = trimSlash(p);
    if (t === '/') return null;
    const i = t.lastIndexOf('/');
    return i <= 0 ? '/' : t.slice(0, i);
  };
  const join = (a, b) => (a.endsWith('/') ? a + b : a + '/' + b);

  function answer(cmd, args) {
    if (cmd === 'browse_dir') {
      const p = args.path || home;
      const node = tree[trimSlash(p)];
      if (!node) throw '不是目录: ' + p;
      const visible = (e) => !(args.skipHidden && e.name.startsWith('.'));
      return {
        path: p,
        parent: parentOf(p),
        name: trimSlash(p).split('/').pop() || p,
        dirs: (node.dirs || []).map((name) => ({ name, isDir: true, size: 0 })).filter(visible),
        files: args.showFiles ? (node.files || []).map((f) => ({ name: f[0], isDir: false, size: f[1] })).filter(visible) : [],
      };
    }
    if (cmd === 'browse_quick_access') {
      return {
        home, desktop: home + '/Desktop', documents: home + '/Documents', downloads: home + '/Downloads',
        volumes: setup.volumes || ['/'],
      };
    }
    if (cmd === 'create_folder') {
      const parent = tree[trimSlash(args.parent)];
      if (!parent) throw '创建失败: No such file or directory (os error 2)';
      if ((parent.dirs || []).includes(args.name)) throw '同名文件或文件夹已存在';
      parent.dirs = (parent.dirs || []).concat([args.name]);
      const made = join(args.parent, args.name);
      tree[trimSlash(made)] = { dirs: [], files: [] };
      return { path: made };
    }
    if (cmd === 'app_version') return { version: '1.1.0' };
    return { ok: true };
  }

  // The native side's way back: a delivery is the JSON text of a list of
  // messages, handed to the shim's hook.
  const deliverText = (text) => window[names.hook](text);
  const deliver = (messages) => deliverText(JSON.stringify(messages));

  function run(call) {
    const rule = rules[call.cmd];
    if (rule === 'hold') return;
    if (Array.isArray(rule) && rule.length) {
      // One answer per call, in turn; the last one repeats.
      const next = rule.length > 1 ? rule.shift() : rule[0];
      if (next === 'hold') return;
      if ('error' in next) call.reject(next.error);
      else call.resolve(next.value);
      return;
    }
    try {
      call.resolve(answer(call.cmd, call.args || {}));
    } catch (e) {
      call.reject(e);
    }
  }

  // A message of the shim: the envelope's line, then the arguments' text.
  function receive(text) {
    const line = text.indexOf('\n');
    const envelope = JSON.parse(line < 0 ? text : text.slice(0, line));
    if (envelope.token !== names.token || envelope.ready) return;
    const call = {
      id: envelope.id,
      cmd: envelope.cmd,
      args: line < 0 ? null : JSON.parse(text.slice(line + 1)),
      resolve: (value) => deliver([{ id: call.id, ok: true, value }]),
      reject: (error) => deliver([{ error, id: call.id, ok: false }]),
    };
    calls.push(call);
    // Answered once the page's call has returned, never inside it: the
    // shim's delivery is a step of its own, as the host's is.
    queueMicrotask(() => run(call));
  }

  window.__fake = {
    home,
    calls,
    rules,
    tree,
    // Every call of one command, as {cmd, args}.
    of(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => ({ cmd: c.cmd, args: c.args }));
    },
    // Settles the n-th call of a command that a 'hold' rule kept back.
    settle(cmd, n, outcome) {
      const call = calls.filter((c) => c.cmd === cmd)[n];
      if ('error' in outcome) call.reject(outcome.error);
      else call.resolve(outcome.value);
    },
    emit(event, payload) {
      deliver([{ event, payload }]);
    },
    // One delivery of the messages and pieces given, as they are, or of
    // any text at all.
    deliver,
    deliverText,
  };
  window.webkit = { messageHandlers: { [names.handler]: { postMessage: receive } } };
}

// One browser (a fresh profile) per time zone; pages share it.
async function startBrowser(tz = 'UTC') {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ordalis-page-'));
  const server = await serve();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    env: { ...process.env, TZ: tz },
    viewport: { width: 1080, height: 740 },
  });
  const base = 'http://127.0.0.1:' + server.address().port + '/';
  return {
    context,
    base,
    async close() {
      await context.close();
      server.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page. opts.host === false leaves the host object out (preview
// mode); opts.probe serves the script with its file dialog handed out.
async function openPage(b, opts = {}) {
  const page = await b.context.newPage();
  const dialogs = [];
  page.on('dialog', (d) => {
    const reply = opts.dialogs ? opts.dialogs(d.type(), d.message()) : d.type() === 'confirm';
    dialogs.push({ type: d.type(), message: d.message() });
    if (reply) d.accept();
    else d.dismiss();
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // One script, so the fake is in place before the shim looks for it.
  if (opts.host !== false) {
    await page.addInitScript({
      content: `(${fakeHost})(${JSON.stringify(opts.setup || {})}, ${JSON.stringify(SHIM_NAMES)});\n${SHIM}`,
    });
  }
  await page.goto(b.base + (opts.probe ? 'probe/' : '') + 'index.html');
  return { page, dialogs, errors };
}

// Small conveniences over page.evaluate.
const text = (page, sel) => page.locator(sel).first().textContent();
const calls = (page, cmd) => page.evaluate((c) => window.__fake.of(c), cmd);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
const settle = (page, cmd, n, outcome) =>
  page.evaluate(([c, i, o]) => window.__fake.settle(c, i, o), [cmd, n, outcome]);
// Lets pending promise callbacks of the page run.
const flush = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

// Waits for an element's text (an input's value) to read `expected`.
async function waitText(page, sel, expected) {
  const read = (s) => {
    const el = document.querySelector(s);
    return el ? (el.tagName === 'INPUT' ? el.value : el.textContent) : null;
  };
  await page.waitForFunction(([s, t, r]) => new Function('return ' + r)()(s) === t,
    [sel, expected, read.toString()], { timeout: 5000 }).catch(async () => {
    throw new Error(`${sel}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(await page.evaluate(read, sel))}`);
  });
}

async function until(cond, ms = 5000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}

const isHidden = (page, sel) => page.evaluate((s) => document.querySelector(s).classList.contains('hidden'), sel);

// Resolves after the page's next animation frame, once the callbacks the page
// asked for in it have run.
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

// Tab and Shift+Tab as the engines report them, [key, code]: Chromium
// gives "Tab", WebKitGTK gives Shift+Tab as "Unidentified" with the code
// "Tab".
const ENGINE_TABS = [['Tab', 'Tab'], ['Unidentified', 'Tab']];

// One such key sent from script to what has the focus: the engine's own
// Tab handling does not run for it, so only the page's moves the focus.
const sendTab = (page, shift, [key, code]) => page.evaluate(([s, k, c]) => {
  const e = new KeyboardEvent('keydown', { key: k, code: c, shiftKey: s, bubbles: true, cancelable: true });
  document.activeElement.dispatchEvent(e);
}, [shift, key, code]);

// ---- the page-test kit: a view, a picked folder, a job and its events ----

// Opens the page (opts as openPage) and shows one view by its navigation item.
async function openView(b, view, opts = {}) {
  const opened = await openPage(b, opts);
  await opened.page.click(`.nav-item[data-view="${view}"]`);
  return opened;
}

// Picks a folder the way a user does: `button` opens the file browser, its
// first listing (the fake's home folder) is awaited, `folder` is typed into
// the path field unless left out, and the choice is confirmed; `label` must
// then show the folder.
async function pickFolder(page, button, label, folder) {
  await page.click(button);
  const home = await page.evaluate(() => window.__fake.home);
  await waitText(page, '#fp-path', home);
  if (folder !== undefined) await page.fill('#fp-path', folder);
  await page.click('#fp-confirm');
  await waitText(page, label, folder === undefined ? home : folder);
}

// The events of one job, as the native side sends them:
//   progress(fields), done(fields) with cancelled false unless given,
//   failed(error). `prefix` names the events ("dup" sends dup-progress, ...).
function jobOf(page, prefix, jobId) {
  return {
    id: jobId,
    progress: (fields) => emit(page, prefix + '-progress', { jobId, ...fields }),
    done: (fields = {}) => emit(page, prefix + '-done', { jobId, cancelled: false, ...fields }),
    failed: (error) => emit(page, prefix + '-failed', { jobId, error }),
  };
}

// Starts a view's job: its start command `cmd` (for example "dup_start")
// answers {jobId: id}, `button` is clicked and the answer is let in. Returns
// the job (jobOf) for the events the test sends.
async function startJob(page, { button, cmd, id = 'j1' }) {
  await page.evaluate(([c, jobId]) => { window.__fake.rules[c] = [{ value: { jobId } }]; }, [cmd, id]);
  await page.click(button);
  await flush(page);
  return jobOf(page, cmd.replace(/_start$/, ''), id);
}

module.exports = {
  startBrowser, openPage, text, calls, emit, settle, flush, waitText, until, isHidden, nextFrame,
  ENGINE_TABS, sendTab, openView, pickFolder, jobOf, startJob,
};
