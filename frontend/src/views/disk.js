// The disk usage view: scans one folder and shows how its space is divided,
// as a treemap of its direct children, as rows with bars and as the largest
// files below it. A folder child (row or tile) is drilled into by a new scan;
// the folders left that way are the history "← 返回上一级" goes back along.

// Beside the scan's folder, job and history, the treemap's own state: the
// report it draws, its tiles in drawing order ({x, y, w, h, item} in CSS
// pixels), the tile under the pointer, and the canvas's width in CSS pixels
// and the pixel ratio of the last drawing: the bitmap is made again whenever
// the box or the ratio no longer match it, or it would be stretched, and
// blurred.
const dk = { dir: '', job: null, hist: [], report: null, tiles: [], hover: -1, drawnWidth: -1, drawnRatio: 0 };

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

function dkChildRow(c, i, max) {
  const pct = Math.max((Number(c.size) || 0) / max * 100, 0.5);
  const name = html`<span class="name" title="${c.path}">${dkIcon(c)} ${c.name}</span>`;
  const bar = html`<div class="bar-wrap"><div class="bar-fill" style="width: ${pct}%"></div></div>`;
  const sizes = html`<span class="sz">${fmtBytes(c.size)}</span><span class="files">${dkCount(c.files)} 文件</span>`;
  const open = html`<button class="mini" data-act="open" data-i="${i}">打开位置</button>`;
  const enter = html`<button class="mini${c.isDir ? '' : ' hidden'}" data-act="enter" data-i="${i}">进入 ↘</button>`;
  return html`<div class="dk-row">${name}${bar}${sizes}${open}${enter}</div>`;
}

function dkLargestRow(f, i) {
  const path = html`<td class="path-cell" title="${f.path}">${f.path}</td>`;
  return html`<tr><td class="ok">${fmtBytes(f.size)}</td>${path}<td><button class="mini" data-i="${i}">打开位置</button></td></tr>`;
}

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
  setHtml($('dk-children'), html`${children.map((c, i) => dkChildRow(c, i, max))}`);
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
// one) and ended with "…"; at least one character is kept.
function truncateToWidth(ctx, name, limit) {
  if (ctx.measureText(name).width <= limit) return name;
  const chars = Array.from(name);
  while (chars.length > 1 && ctx.measureText(chars.join('') + '…').width > limit) chars.pop();
  return chars.join('') + '…';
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

function paintDiskTile(ctx, t, total, hovered) {
  const colours = dkTileColours(t.item, (Number(t.item.size) || 0) / total);
  ctx.fillStyle = colours.fill;
  ctx.fillRect(t.x, t.y, Math.max(1, t.w - 2), Math.max(1, t.h - 2));
  const innerW = t.w - 12;
  if (t.h >= 40 && innerW > 56) {
    ctx.fillStyle = colours.name;
    ctx.fillText(truncateToWidth(ctx, String(t.item.name), innerW), t.x + 6, t.y + 17);
    ctx.fillStyle = colours.size;
    ctx.fillText(fmtBytes(t.item.size), t.x + 6, t.y + 33);
  } else if (t.h >= 20 && innerW > 40) {
    ctx.fillStyle = colours.name;
    ctx.fillText(truncateToWidth(ctx, String(t.item.name), innerW), t.x + 6, t.y + 15);
  }
  if (hovered) {
    ctx.strokeStyle = 'rgba(255,255,255,.85)';
    ctx.lineWidth = 2;
    ctx.strokeRect(t.x - 1, t.y - 1, Math.max(2, t.w), Math.max(2, t.h));
  }
}

// Paints the whole canvas again from dk.report.
function drawTreemap() {
  const canvas = $('dk-treemap');
  dk.drawnWidth = canvas.clientWidth;
  const W = dk.drawnWidth || 800;
  const H = DK_HEIGHT;
  const ratio = window.devicePixelRatio || 1;
  dk.drawnRatio = ratio;
  canvas.width = Math.round(W * ratio);
  canvas.height = Math.round(H * ratio);
  const ctx = canvas.getContext('2d');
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
  ctx.font = DK_FONT;
  ctx.textBaseline = 'alphabetic';
  dk.tiles.forEach((t, i) => paintDiskTile(ctx, t, total, i === dk.hover));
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
    drawTreemap();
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
      drawTreemap();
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
  new ResizeObserver(() => {
    if (!dk.report || $('dk-report').classList.contains('hidden') || canvas.classList.contains('hidden')) return;
    if (canvas.clientWidth !== dk.drawnWidth || (window.devicePixelRatio || 1) !== dk.drawnRatio) drawTreemap();
  }).observe(canvas);
}

function bindDisk() {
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
    if (!button || !dk.report) return;
    const child = dk.report.children[Number(button.dataset.i)];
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
