'use strict';
// Lints the page's script as the build made it (eslint.config.js beside
// this file says what is checked) and names each finding by the source
// file and line it came from: app.js is the sources joined, so its lines
// are found again by where each source's text stands in it.
//   node lint.js [PAGE_DIR]   (ctest passes ORDALIS_PAGE_DIR)

const fs = require('node:fs');
const path = require('node:path');

let ESLint;
try {
  ({ ESLint } = require('eslint'));
} catch (e) {
  throw new Error('eslint is missing: run "npm ci" in tests/page');
}

const ROOT = path.join(__dirname, '..', '..');
const SOURCES = path.join(ROOT, 'frontend', 'src');
const PAGE = path.resolve(process.argv[2] || process.env.ORDALIS_PAGE_DIR || path.join(ROOT, 'build', 'frontend'));

function lines(text) {
  let n = 0;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) n++;
  return n;
}

// [first line in app.js, line count, source path] of every source file.
// A source whose text app.js does not hold means a page built from other
// sources: linting it would judge code that is not there.
function partsOf(app) {
  const files = [];
  for (const dir of [SOURCES, path.join(SOURCES, 'views')]) {
    for (const name of fs.readdirSync(dir).sort()) {
      if (name.endsWith('.js')) files.push(path.join(dir, name));
    }
  }
  return files.map((file) => {
    const text = fs.readFileSync(file, 'utf8');
    const at = app.indexOf(text);
    if (at === -1) throw new Error(`${PAGE}/app.js does not hold ${file} as it is now: build first`);
    return [lines(app.slice(0, at)) + 1, lines(text) + (text.endsWith('\n') ? 0 : 1), path.relative(ROOT, file)];
  });
}

async function main() {
  const app = fs.readFileSync(path.join(PAGE, 'app.js'), 'utf8');
  const parts = partsOf(app);
  const eslint = new ESLint({ cwd: PAGE, overrideConfigFile: path.join(__dirname, 'eslint.config.js') });
  // The shim as it stands in frontend/, which the build copies unchanged.
  const shim = fs.readFileSync(path.join(ROOT, 'frontend', 'shim.js'), 'utf8');
  const results = [
    ...await eslint.lintFiles(['app.js']),
    ...await eslint.lintText(shim, { filePath: path.join(PAGE, 'shim.js') }),
  ];
  let found = 0;
  for (const result of results) {
    const isShim = path.basename(result.filePath) === 'shim.js';
    for (const m of result.messages) {
      let where = `${path.relative(ROOT, result.filePath)}:${m.line}`;
      if (isShim) {
        where = `frontend/shim.js:${m.line}`;
      } else {
        const part = parts.find(([first, count]) => m.line >= first && m.line < first + count);
        if (part) where = `${part[2]}:${m.line - part[0] + 1}`;
      }
      console.log(`${where}:${m.column}: ${m.message}${m.ruleId ? ` (${m.ruleId})` : ''}`);
      found++;
    }
  }
  if (found) {
    console.log(`lint: ${found} finding${found === 1 ? '' : 's'}`);
    process.exitCode = 1;
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 2;
});
