// windowList(o) draws a long list a screen at a time: only the rows in
// sight and about a screen above and below them are in the page; a gap of
// the right height stands for the others, so the scroll height and the
// scrollbar are the whole list's. Laying out thousands of rows with long
// paths froze the window for seconds, and again on every switch back.
//   o.body   the element the rows go into: a tbody, or a block
//   o.row    function(i, g) -> the markup of row i (of group g; 0 in a list
//            without groups), one element
//   o.group  optional function(g, rows) -> the markup of group g's box
//            around its drawn rows (a card with its head), for a list in
//            groups; `rows` goes in as it is, as children of the box
// A row can be drawn again at any moment, so whatever it shows (a tick, a
// mark) comes from the view's model, and a change on the page must reach the
// model at once. Every row has one height and every group box the same
// height around its rows (their texts are cut to one line); both are
// measured from the rows drawn, once the list is first in sight. A table
// gets the class `vl`, whose fixed layout keeps its columns from following
// the rows that happen to be drawn.
//
// What a frame costs is the layout of the rows it brings in, so a scroll
// adds and removes only the rows that enter or leave the margins, and a new
// drawing (a new list, or a jump far away) puts in the rows in sight first
// and the margins a frame later.
// It returns {show, redraw, reveal}:
//   show(n)      a list of n rows; show([n0, n1, ...]) groups of n_g rows
//   redraw()     the rows held drawn again from the model
//   reveal(i, g) scrolls row i (of group g, 0 when left out) into view, as
//                little as it takes, and draws it at once
function windowList(o) {
  const body = o.body;
  const table = body.tagName === 'TBODY' ? body.closest('table') : null;
  if (table) table.classList.add('vl');
  const boxed = Boolean(o.group);
  let sizes = [];
  let tops = [0];       // tops[g]: where group g begins; the last one is the total
  const geo = { row: 30, head: 0, box: 0, measured: false };
  // The drawing: per group drawn, in order, its box (the body itself in a
  // list without groups) and its run of rows [r0, r1). A run lies between
  // two comments, `a` and `b`, which no selector, count or text of the
  // rows sees; the gap that stands for the rows out of sight is an element
  // right before `a` or right after `b`, there only while it has a height.
  // A list in groups has one more run, of the boxes.
  let parts = [];
  let outer = null;
  let held = null;      // [from, to]: the stretch of the list the page holds
  let widening = 0;     // the frame that will add the margins
  let scroller = null;
  const cols = () => {
    const head = table.tHead && table.tHead.rows[0];
    return head ? head.cells.length : table.querySelectorAll('col').length || 1;
  };

  // The box that scrolls the list: the list itself (the file browser's),
  // a table's wrap, or the main area.
  function scrollBox() {
    for (let el = body; el && !scroller; el = el.parentElement) {
      if (/auto|scroll/.test(getComputedStyle(el).overflowY)) scroller = el;
    }
    return scroller || document.scrollingElement;
  }

  function layOut() {
    tops = [0];
    let at = 0;
    for (const n of sizes) {
      at += (boxed ? geo.box : 0) + n * geo.row;
      tops.push(at);
    }
  }

  const total = () => tops[sizes.length];

  function newGap() {
    const el = document.createElement(table ? 'tr' : 'div');
    el.className = 'vl-gap';
    el.setAttribute('aria-hidden', 'true');
    if (table) el.appendChild(document.createElement('td')).colSpan = cols();
    return el;
  }

  // The gap before (side 'a') or after ('b') a run, h pixels high.
  function setGap(run, side, h) {
    const key = side === 'a' ? 'gapA' : 'gapB';
    let el = run[key];
    if (h < 0.5) {
      if (el) el.remove();
      run[key] = null;
      return;
    }
    if (!el) {
      el = run[key] = newGap();
      if (side === 'a') run.a.before(el);
      else run.b.after(el);
    }
    (table ? el.firstElementChild : el).style.height = h + 'px';
  }

  // Markup put in right after or right before a comment.
  function put(anchor, after, markup) {
    const t = document.createElement('template');
    setHtml(t, markup);
    if (after) anchor.after(t.content);
    else anchor.before(t.content);
  }

  function rowRun(g, a, b) {
    const rows = [];
    for (let i = a; i < b; i++) rows.push(o.row(i, g));
    return html`${rows}`;
  }

  // Takes out the nodes from `first` to `last`, both included. Node by
  // node, not through a range: every range the page has made and not yet
  // lost to the collector is kept up to date through every later change of
  // the document, and a long scroll made thousands of them, which slowed
  // each change of any view by as much as a millisecond.
  function removeRun(first, last) {
    const end = last.nextSibling;
    for (let n = first; n !== end;) {
      const after = n.nextSibling;
      n.remove();
      n = after;
    }
  }

  // The k-th element after (or before) a run's comment, inside the run.
  function stepFrom(node, k, next) {
    for (let i = 0; i < k; i++) node = next ? node.nextElementSibling : node.previousElementSibling;
    return node;
  }

  function rowsOf(p) {
    const rows = [];
    for (let n = p.a.nextSibling; n !== p.b; n = n.nextSibling) if (n.nodeType === Node.ELEMENT_NODE) rows.push(n);
    return rows;
  }

  // Brings group part p to rows [n0, n1), keeping the rows it has in both.
  function moveRows(p, n0, n1) {
    if (n1 <= p.r0 || n0 >= p.r1) {
      if (p.a.nextSibling !== p.b) removeRun(p.a.nextSibling, p.b.previousSibling);
      if (n1 > n0) put(p.a, true, rowRun(p.g, n0, n1));
    } else {
      if (n0 > p.r0) removeRun(p.a.nextElementSibling, stepFrom(p.a, n0 - p.r0, true));
      if (n1 < p.r1) removeRun(stepFrom(p.b, p.r1 - n1, false), p.b.previousElementSibling);
      if (n0 < p.r0) put(p.a, true, rowRun(p.g, n0, p.r0));
      if (n1 > p.r1) put(p.b, false, rowRun(p.g, p.r1, n1));
    }
    p.r0 = n0;
    p.r1 = n1;
    setGap(p, 'a', n0 * geo.row);
    setGap(p, 'b', (sizes[p.g] - n1) * geo.row);
  }

  // The group in which y lies (the last one for y past the end).
  function groupAt(y) {
    let lo = 0;
    let hi = sizes.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tops[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // [g, first row, end row] of every group that reaches into [from, to).
  function wanted(from, to) {
    const a = Math.max(0, from);
    const b = Math.min(total(), to);
    if (!(b > a)) return [];
    const out = [];
    for (let g = groupAt(a), last = groupAt(b - 0.001); g <= last; g++) {
      const start = tops[g] + (boxed ? geo.head : 0);
      const r0 = Math.min(sizes[g], Math.max(0, Math.floor((a - start) / geo.row)));
      out.push([g, r0, Math.min(sizes[g], Math.max(r0, Math.ceil((b - start) / geo.row)))]);
    }
    return out;
  }

  // An empty drawing: the run of the one part, or of the boxes.
  function reset() {
    setHtml(body, html`<!--vl--><!--vl-->`);
    const run = { a: body.firstChild, b: body.lastChild, gapA: null, gapB: null };
    if (boxed) {
      outer = run;
      parts = [];
    } else {
      parts = [{ g: 0, box: body, r0: 0, r1: 0, ...run }];
    }
    held = null;
  }

  function boxesFor(list) {
    return html`${list.map(([g, r0, r1]) => o.group(g, html`<!--vl-->${rowRun(g, r0, r1)}<!--vl-->`))}`;
  }

  // The parts of the boxes just put in, next to the run's comment `anchor`.
  function boxParts(list, anchor, next) {
    const boxes = [];
    for (let el = anchor, i = 0; i < list.length; i++) {
      el = next ? el.nextElementSibling : el.previousElementSibling;
      boxes.push(el);
    }
    if (!next) boxes.reverse();
    return list.map(([g, r0, r1], i) => {
      const marks = Array.from(boxes[i].childNodes).filter((n) => n.nodeType === Node.COMMENT_NODE).slice(-2);
      const p = { g, box: boxes[i], a: marks[0], b: marks[1], gapA: null, gapB: null, r0, r1 };
      setGap(p, 'a', r0 * geo.row);
      setGap(p, 'b', (sizes[g] - r1) * geo.row);
      return p;
    });
  }

  // Makes the drawing hold [from, to): the rows and boxes that stay are
  // kept, the others taken out, the new ones put in.
  function hold(from, to) {
    const want = wanted(from, to);
    held = [from, to];
    if (!boxed) {
      if (sizes.length) moveRows(parts[0], want.length ? want[0][1] : 0, want.length ? want[0][2] : 0);
      return;
    }
    const wantedG = new Map(want.map((w) => [w[0], w]));
    parts = parts.filter((p) => {
      if (wantedG.has(p.g)) return true;
      p.box.remove();
      return false;
    });
    // With nothing kept, every wanted box goes in as one run after the first comment.
    const first = parts.length ? parts[0].g : Infinity;
    const last = parts.length ? parts[parts.length - 1].g : Infinity;
    const above = want.filter(([g]) => g < first);
    const below = want.filter(([g]) => g > last);
    parts.forEach((p) => {
      const [, r0, r1] = wantedG.get(p.g);
      moveRows(p, r0, r1);
    });
    if (above.length) {
      put(outer.a, true, boxesFor(above));
      parts = boxParts(above, outer.a, true).concat(parts);
    }
    if (below.length) {
      put(outer.b, false, boxesFor(below));
      parts = parts.concat(boxParts(below, outer.b, false));
    }
    setGap(outer, 'a', want.length ? tops[want[0][0]] : total());
    setGap(outer, 'b', want.length ? total() - tops[want[want.length - 1][0] + 1] : 0);
  }

  // Takes the heights from the first drawn part that holds rows; true when
  // they differ from the ones the drawing used.
  function measure() {
    const p = parts.find((q) => q.r1 > q.r0);
    if (!p) return false;
    const rows = rowsOf(p);
    const first = rows[0].getBoundingClientRect();
    if (first.height === 0) return false;
    // From one row's top to the next: in a table a row's box and its step
    // differ by the share of the collapsed borders.
    const step = rows.length > 1
      ? (rows[rows.length - 1].getBoundingClientRect().top - first.top) / (rows.length - 1) : first.height;
    const next = { row: step, head: 0, box: 0 };
    if (boxed) {
      const box = p.box.getBoundingClientRect();
      const cs = getComputedStyle(p.box);
      const above = parseFloat(cs.marginTop) || 0;
      const inGaps = [p.gapA, p.gapB].reduce((sum, el) => sum + (el ? el.getBoundingClientRect().height : 0), 0);
      next.head = (p.gapA || rows[0]).getBoundingClientRect().top - box.top + above;
      next.box = box.height + above + (parseFloat(cs.marginBottom) || 0) - inGaps - rows.length * next.row;
    }
    const changed = !geo.measured || ['row', 'head', 'box'].some((key) => Math.abs(next[key] - geo[key]) > 0.1);
    Object.assign(geo, next, { measured: true });
    if (changed) layOut();
    return changed;
  }

  // The stretch of the list in its scroll box's view and the margin drawn
  // around it; null while the list is out of sight (its view hidden).
  function inView() {
    const box = scrollBox();
    if (!box.clientHeight || !body.getClientRects().length) return null;
    const top = box === body ? box.scrollTop
      : box.getBoundingClientRect().top + box.clientTop - body.getBoundingClientRect().top;
    return { top, bottom: top + box.clientHeight, margin: Math.max(box.clientHeight, 200) };
  }

  // The rows in sight now, the margins in the next frame; a list out of
  // the scroll box's view gets its margins at once, as it costs the frame
  // nothing to lay out.
  function drawInSight(view) {
    if (!geo.measured) {
      // Measured on its first rows, wherever the list stands.
      hold(0, 20 * geo.row);
      measure();
      reset();
    }
    const sight = () => (wanted(view.top, view.bottom).length
      ? hold(view.top, view.bottom) : hold(view.top - view.margin, view.bottom + view.margin));
    sight();
    if (measure()) {
      reset();
      sight();
    }
    if (!widening) widening = requestAnimationFrame(widen);
  }

  function widen() {
    widening = 0;
    const view = inView();
    if (view && held) hold(view.top - view.margin, view.bottom + view.margin);
  }

  function fill(fresh) {
    if (fresh) {
      // The whole list as one gap first: an empty table body has no place
      // on the page to measure the view from.
      reset();
      hold(0, 0);
    }
    const view = inView();
    if (!view) {
      // Out of sight: a first stretch, put right once the list is shown.
      if (fresh) hold(0, 40 * geo.row);
      return;
    }
    if (fresh || !geo.measured || !held) {
      drawInSight(view);
      return;
    }
    // Nothing to do while the view keeps half a margin from both ends of
    // what is held (or from the list's ends).
    const slack = view.margin / 2;
    const roomAbove = view.top - held[0] >= slack || held[0] <= 0;
    const roomBelow = held[1] - view.bottom >= slack || held[1] >= total();
    if (view.top >= held[0] && view.bottom <= held[1] && roomAbove && roomBelow) return;
    if (view.bottom + view.margin <= held[0] || view.top - view.margin >= held[1]) {
      // A jump: nothing held would stay.
      drawInSight(view);
    } else {
      hold(view.top - view.margin, view.bottom + view.margin);
    }
  }

  function show(n) {
    sizes = Array.isArray(n) ? n.slice() : n > 0 ? [n] : [];
    layOut();
    fill(true);
  }

  function redraw() {
    if (!held) return;
    const stretch = held;
    reset();
    hold(stretch[0], stretch[1]);
    if (measure()) fill(true);
  }

  function reveal(i, g = 0) {
    const view = inView();
    if (!view || g >= sizes.length) return;
    if (!geo.measured) fill(false);
    const top = tops[g] + (boxed ? geo.head : 0) + i * geo.row;
    const shift = top < view.top ? top - view.top : Math.max(0, top + geo.row - view.bottom);
    const box = scrollBox();
    if (shift) {
      if (box === document.scrollingElement) window.scrollBy(0, shift);
      else box.scrollTop += shift;
    }
    fill(false);
  }

  reset();
  const check = () => fill(false);
  const box = scrollBox();
  (box === document.scrollingElement ? window : box).addEventListener('scroll', check, { passive: true });
  const watch = new ResizeObserver(check);
  watch.observe(box);
  watch.observe(body);
  return { show, redraw, reveal };
}
