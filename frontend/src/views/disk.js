// The disk usage view: scans one folder and shows how its space is divided,
// as a treemap of its direct children, as rows with bars and as the largest
// files below it. A folder child (row or tile) is drilled into by a new scan;
// the folders left that way are the history "← 返回上一级" goes back along.

// Beside the scan's folder, job and history: the children the rows are
// drawn from (a screenful at a time) and the largest child's size (1 at
// least) their bars are measured against; and the treemap's own state: the
// report it draws, its tiles in drawing order ({x, y, w, h, item} in CSS
// pixels), the tile under the pointer, the picture of the tiles without the
// pointer's outline (a canvas out of sight), and the canvas's width in CSS
// pixels and the pixel ratio of the last drawing: the bitmap is made again
// whenever the box or the ratio no longer match it, or it would be
// stretched, and blurred.
const dk = {
  dir: '', job: null, hist: [], children: [], max: 1,
  report: null, tiles: [], hover: -1, picture: null, drawnWidth: -1, drawnRatio: 0,
};

const DK_PAD = 8;
const DK_HEIGHT = 360;
const DK_FONT = "12px -apple-system, 'PingFang SC', 'Microsoft YaHei', sans-serif";
let dkJob = null;

// A count with the page's locale's digit grouping (12,345).
function dkCount(n) {
  return Number(n || 0).toLocaleString();
}

function dkIcon(item) {
  return item.isDir ? '📁' : '📄';
}

function setDiskBusy(on) {
  busyToggle($('dk-start'), $('dk-cancel'), $('dk-progress'))(on);
  // The one departure from the job protocol: the report hides while busy,
  // and shows again (the previous one, or an empty panel) when it ends.
  $('dk-report').classList.toggle('hidden', on);
}

function updateDkBack() {
  $('dk-back').classList.toggle('hidden', dk.hist.length === 0);
}

// Scans `dir` as the start button would, so a busy view starts nothing.
function scanDiskFolder(dir) {
  dk.dir = dir;
  $('dk-dir').textContent = dir;
  dkJob.run();
}

function drillDisk(path) {
  dk.hist.push(dk.dir);
  updateDkBack();
  scanDiskFolder(path);
}

function openDiskPath(path) {
  invoke('open_path', { path }).catch((e) => alert(errText(e)));
}

// Child row i, drawn when it comes in sight; its bar is its share of the
// largest child's size.
function dkChildRow(i) {
  const c = dk.children[i];
  const pct = Math.max((Number(c.size) || 0) / dk.max * 100, 0.5);
  const name = html`<span class="name" title="${c.path}">${dkIcon(c)} ${c.name}</span>`;
  const bar = html`<div class="bar-wrap"><div class="bar-fill" style="width: ${pct}%"></div></div>`;
  const sizes = html`<span class="sz">${fmtBytes(c.size)}</span><span class="files">${dkCount(c.files)} 文件</span>`;
  const open = html`<button class="mini" data-act="open" data-i="${i}" aria-label="${openLabel(c.path)}">打开位置</button>`;
  const enter = html`<button class="mini${c.isDir ? '' : ' hidden'}" data-act="enter" data-i="${i}">进入 ↘</button>`;
  return html`<div class="dk-row">${name}${bar}${sizes}${open}${enter}</div>`;
}

function dkLargestRow(f, i) {
  const path = html`<td class="path-cell" title="${f.path}">${f.path}</td>`;
  const open = html`<button class="mini" data-i="${i}" aria-label="${openLabel(f.path)}">打开位置</button>`;
  return html`<tr><td class="ok">${fmtBytes(f.size)}</td>${path}<td>${open}</td></tr>`;
}

let dkList = null;

function renderDiskReport(report) {
  const r = report || {};
  const children = Array.isArray(r.children) ? r.children : [];
  const largest = Array.isArray(r.largest) ? r.largest : [];
  $('dk-report').classList.remove('hidden');
  $('dk-total').textContent = '共 ' + fmtBytes(r.totalSize) + ' · ' + dkCount(r.totalFiles) + ' 个文件';
  $('dk-dir').textContent = r.root;
  // The treemap first: the canvas is measured before the rows go in, so a
  // folder of many children does not make the script wait for their layout.
  renderTreemap(r);
  // A loop, not Math.max(...sizes): a folder of a million entries would
  // overflow the engine's argument list.
  let max = 1;
  for (const c of children) max = Math.max(max, Number(c.size) || 0);
  dk.children = children;
  dk.max = max;
  dkList.show(children.length);
  setHtml($('dk-largest').tBodies[0], html`${largest.map(dkLargestRow)}`);
}

// worst(row) of the squarified layout: how far the row's most lopsided
// rectangle is from a square, for a row of total s, largest M and smallest m
// laid along a side of length `side`.
function dkWorst(s, M, m, side) {
  if (s <= 0 || m <= 0) return Infinity;
  const side2 = side * side;
  return Math.max(side2 * M / (s * s), (s * s) / (side2 * m));
}

// Lays out `areas` (descending) in the rectangle (left, top, cw, ch); the
// rectangles {x, y, w, h} come back in the same order, null for the areas
// that found no room once the free rectangle was 0.5 pixels narrow or low.
function squarifyAreas(areas, left, top, cw, ch) {
  const out = areas.map(() => null);
  let i = 0;
  while (i < areas.length && cw > 0.5 && ch > 0.5) {
    const side = Math.min(cw, ch);
    let sum = areas[i];
    let M = areas[i];
    let m = areas[i];
    let worst = dkWorst(sum, M, m, side);
    let end = i + 1;
    for (; end < areas.length; end++) {
      const a = areas[end];
      const next = dkWorst(sum + a, Math.max(M, a), Math.min(m, a), side);
      if (next > worst) break;
      sum += a;
      M = Math.max(M, a);
      m = Math.min(m, a);
      worst = next;
    }
    const thick = sum / side;
    let offset = 0;
    for (let k = i; k < end; k++) {
      const length = areas[k] / thick;
      out[k] = cw >= ch
        ? { x: left, y: top + offset, w: thick, h: length }
        : { x: left + offset, y: top, w: length, h: thick };
      offset += length;
    }
    if (cw >= ch) {
      left += thick;
      cw -= thick;
    } else {
      top += thick;
      ch -= thick;
    }
    i = end;
  }
  return out;
}

// The name whole when it fits `limit`, else cut (by characters, never inside
// one) and ended with "…"; at least one character is kept. The longest
// start that fits is found by halving, as a name is no narrower for a
// character more.
function truncateToWidth(ctx, name, limit) {
  if (ctx.measureText(name).width <= limit) return name;
  const chars = Array.from(name);
  let lo = 1;
  let hi = chars.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (ctx.measureText(chars.slice(0, mid).join('') + '…').width <= limit) lo = mid;
    else hi = mid - 1;
  }
  return chars.slice(0, lo).join('') + '…';
}

// Fill and label colours by the item's share: larger folders darker, larger
// files lighter.
function dkTileColours(item, share) {
  if (item.isDir) {
    const L = 66 - Math.round(share * 30);
    const light = L < 50;
    return {
      fill: 'hsl(351 62% ' + L + '%)',
      name: light ? 'rgba(255,224,230,.95)' : '#3d1018',
      size: light ? 'rgba(255,224,230,.65)' : 'rgba(61,16,24,.65)',
    };
  }
  return { fill: 'hsl(197 20% ' + (15 + Math.round(share * 10)) + '%)', name: '#9fb4bd', size: 'rgba(159,180,189,.6)' };
}

// The colours of a tile by kind and lightness, made once each: a folder of
// 20,000 tiles has a few dozen.
const dkColourCache = new Map();

function dkColoursOf(item, share) {
  const key = (item.isDir ? 'd' : 'f') + (item.isDir ? Math.round(share * 30) : Math.round(share * 10));
  let colours = dkColourCache.get(key);
  if (!colours) dkColourCache.set(key, colours = dkTileColours(item, share));
  return colours;
}

// A tile's fill: its rectangle less a 2-pixel gap right and below, never
// less than a pixel.
function dkFill(t) {
  return [t.x, t.y, Math.max(1, t.w - 2), Math.max(1, t.h - 2)];
}

// The pixels whose centres lie in [from, to) along one side of `n` pixels;
// a stretch narrower than a pixel has the one it lies in most.
function dkPixels(from, to, n) {
  const first = Math.max(0, Math.ceil(from - 0.5));
  const end = Math.min(n, Math.ceil(to - 0.5));
  if (end > first) return [first, end];
  const one = Math.min(n - 1, Math.max(0, Math.floor((from + to) / 2)));
  return [one, one + 1];
}

// What of each tile can be seen: its fill (dkFill), its fill on whole
// pixels, or nothing. Tiles come largest first and the free room lies right
// of and below them, so a fill spills (by its 1-pixel floor, on a tile
// narrower or lower than a pixel) only over tiles painted after it. A tile
// whose pixels those all cover shows nothing and is not painted; where such
// tiles pile up, each pixel shows the last one painted there, as a stack of
// their overlapping fills would: one fill on the whole pixels of each of
// those that still have one. A folder of tens of thousands of tiny entries
// so costs what its canvas has pixels, not what it has entries. The tiles
// before the first that spills are all seen whole; from there on they are
// marked from the last to the first, on the canvas's pixels.
function dkVisibleTiles(tiles, cols, rows, ratio) {
  const out = tiles.map(dkFill);
  const spills = tiles.findIndex((t) => t.w < 1 || t.h < 1);
  if (spills === -1) return out;
  const taken = new Uint8Array(cols * rows);
  for (let k = tiles.length - 1; k >= spills; k--) {
    const [x, y, w, h] = out[k];
    const [c0, c1] = dkPixels(x * ratio, (x + w) * ratio, cols);
    const [r0, r1] = dkPixels(y * ratio, (y + h) * ratio, rows);
    let seen = false;
    for (let r = r0; r < r1; r++) {
      for (let i = r * cols + c0, end = r * cols + c1; i < end; i++) {
        if (!taken[i]) {
          taken[i] = 1;
          seen = true;
        }
      }
    }
    const tiny = tiles[k].w < 1 || tiles[k].h < 1;
    if (!seen) out[k] = null;
    else if (tiny) out[k] = [c0 / ratio, r0 / ratio, (c1 - c0) / ratio, (r1 - r0) / ratio];
  }
  return out;
}

// A tile's label: the fitted name and the size, the fitted name alone, or
// none, by the tile's size; as [text, dx, dy, colour key] from its corner.
function dkLabels(ctx, t) {
  const innerW = t.w - 12;
  if (t.h >= 40 && innerW > 56) {
    return [[truncateToWidth(ctx, String(t.item.name), innerW), 6, 17, 'name'], [fmtBytes(t.item.size), 6, 33, 'size']];
  }
  if (t.h >= 20 && innerW > 40) return [[truncateToWidth(ctx, String(t.item.name), innerW), 6, 15, 'name']];
  return [];
}

// Lays out dk.report on the canvas's present width and paints its tiles
// and labels into dk.picture, a canvas of the same size out of sight; the
// canvas then shows it (paintTreemap). The fills go by colour, each colour
// set once: a fill's colour costs more than the fill, and the fills that
// meet (of tiles smaller than a pixel) differ only in the fringe of a pixel.
function drawTreemap() {
  const canvas = $('dk-treemap');
  dk.drawnWidth = canvas.clientWidth;
  const W = dk.drawnWidth || 800;
  const H = DK_HEIGHT;
  const ratio = window.devicePixelRatio || 1;
  dk.drawnRatio = ratio;
  const picture = dk.picture || (dk.picture = document.createElement('canvas'));
  canvas.width = picture.width = Math.round(W * ratio);
  canvas.height = picture.height = Math.round(H * ratio);
  const ctx = picture.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, W, H);
  // In the order received (largest first); the page sorts nothing.
  const items = dk.report.children.filter((c) => Number(c.size) > 0);
  let total = 0;
  for (const c of items) total += Number(c.size);
  const iw = W - 2 * DK_PAD;
  const ih = H - 2 * DK_PAD;
  const rects = squarifyAreas(items.map((c) => Number(c.size) / total * iw * ih), DK_PAD, DK_PAD, iw, ih);
  dk.tiles = [];
  rects.forEach((r, i) => {
    if (r) dk.tiles.push({ x: r.x, y: r.y, w: r.w, h: r.h, item: items[i] });
  });
  const fills = dkVisibleTiles(dk.tiles, picture.width, picture.height, ratio);
  const byFill = new Map();
  const labelled = [];
  ctx.font = DK_FONT;
  ctx.textBaseline = 'alphabetic';
  dk.tiles.forEach((t, i) => {
    if (!fills[i]) return;
    const colours = dkColoursOf(t.item, (Number(t.item.size) || 0) / total);
    if (!byFill.has(colours.fill)) byFill.set(colours.fill, []);
    byFill.get(colours.fill).push(fills[i]);
    const labels = dkLabels(ctx, t);
    if (labels.length) labelled.push([t, colours, labels]);
  });
  for (const [colour, rects] of byFill) {
    ctx.fillStyle = colour;
    for (const r of rects) ctx.fillRect(r[0], r[1], r[2], r[3]);
  }
  for (const [t, colours, labels] of labelled) {
    for (const [label, dx, dy, key] of labels) {
      ctx.fillStyle = colours[key];
      ctx.fillText(label, t.x + dx, t.y + dy);
    }
  }
  paintTreemap();
}

// The canvas painted again: the picture of the tiles, and the outline of
// the hovered one. A pointer moving across tiles costs one copy of the
// picture, however many tiles it holds.
function paintTreemap() {
  const canvas = $('dk-treemap');
  const ctx = canvas.getContext('2d');
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(dk.picture, 0, 0);
  const t = dk.tiles[dk.hover];
  if (!t) return;
  const ratio = dk.drawnRatio;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.strokeStyle = 'rgba(255,255,255,.85)';
  ctx.lineWidth = 2;
  ctx.strokeRect(t.x - 1, t.y - 1, Math.max(2, t.w), Math.max(2, t.h));
}

function renderTreemap(report) {
  dk.report = report;
  dk.hover = -1;
  const canvas = $('dk-treemap');
  const drawn = (Array.isArray(report.children) ? report.children : []).some((c) => Number(c.size) > 0);
  canvas.classList.toggle('hidden', !drawn);
  canvas.title = '';
  if (drawn) {
    drawTreemap();
  } else {
    dk.tiles = [];
  }
}

function dkTileTip(item) {
  const files = item.isDir ? ' · ' + dkCount(item.files) + ' 个文件' : '';
  return dkIcon(item) + ' ' + item.name + '（' + fmtBytes(item.size) + files + '）\n' + item.path;
}

// The tile under a pointer event, by position inside the canvas's border
// (where the drawing's coordinates start); -1 for none.
function dkTileAt(e) {
  const canvas = $('dk-treemap');
  const box = canvas.getBoundingClientRect();
  const px = e.clientX - box.left - canvas.clientLeft;
  const py = e.clientY - box.top - canvas.clientTop;
  return dk.tiles.findIndex((t) => t.x <= px && px < t.x + t.w && t.y <= py && py < t.y + t.h);
}

function hoverDiskTile(idx) {
  const canvas = $('dk-treemap');
  if (idx !== dk.hover) {
    dk.hover = idx;
    paintTreemap();
  }
  canvas.title = idx >= 0 ? dkTileTip(dk.tiles[idx].item) : '';
}

function bindTreemap() {
  const canvas = $('dk-treemap');
  canvas.addEventListener('mousemove', (e) => hoverDiskTile(dkTileAt(e)));
  canvas.addEventListener('mouseleave', () => {
    canvas.title = '';
    if (dk.hover !== -1) {
      dk.hover = -1;
      paintTreemap();
    }
  });
  canvas.addEventListener('click', (e) => {
    hoverDiskTile(dkTileAt(e));
    const tile = dk.tiles[dk.hover];
    if (tile && tile.item.isDir) drillDisk(tile.item.path);
  });
  // Drawn again at the canvas's new size: a window resize, a scrollbar
  // that comes or goes, a report that arrived while the view was hidden
  // and so had no box to measure.
  // A canvas without a box (its view switched away) waits until it has one.
  new ResizeObserver(() => {
    if (!dk.report || $('dk-report').classList.contains('hidden') || canvas.classList.contains('hidden')) return;
    if (!canvas.clientWidth) return;
    if (canvas.clientWidth !== dk.drawnWidth || (window.devicePixelRatio || 1) !== dk.drawnRatio) drawTreemap();
  }).observe(canvas);
}

function bindDisk() {
  dkList = windowList({ body: $('dk-children'), row: dkChildRow });
  dkJob = jobFeature({
    prefix: 'disk',
    state: dk,
    startBtn: $('dk-start'),
    cancelBtn: $('dk-cancel'),
    setBusy: setDiskBusy,
    status: (t) => { $('dk-cur').textContent = t; },
    failWord: '扫描失败：',
    begin() {
      if (!dk.dir) {
        $('dk-cur').textContent = '请先选择目录';
        return null;
      }
      return { dir: dk.dir, skipHidden: !$('dk-hidden').checked };
    },
    progress: progressBlock({ text: $('dk-cur'), line: progressLine('已遍历 {} 项', 'done') }),
    onDone: (p) => renderDiskReport(p.report),
  });

  folderPicker({
    button: $('dk-pick-dir'),
    label: $('dk-dir'),
    state: dk,
    onPick() {
      dk.hist = [];
      updateDkBack();
    },
  });

  $('dk-back').addEventListener('click', () => {
    if (!dk.hist.length) return;
    const dir = dk.hist.pop();
    updateDkBack();
    scanDiskFolder(dir);
  });

  $('dk-children').addEventListener('click', (e) => {
    const button = e.target.closest('button[data-i]');
    if (!button) return;
    const child = dk.children[Number(button.dataset.i)];
    if (button.dataset.act === 'open') openDiskPath(child.path);
    else if (child.isDir) drillDisk(child.path);
  });

  $('dk-largest').addEventListener('click', (e) => {
    const button = e.target.closest('button[data-i]');
    if (!button || !dk.report) return;
    openDiskPath(dk.report.largest[Number(button.dataset.i)].path);
  });

  bindTreemap();
}

defineView('disk', bindDisk);
