// windowText(box) shows a long text in its scrolling block a screen at a
// time: the block holds, as one run of text, the lines in sight and about a
// screen above and below them, placed where they stand in the whole, inside
// a space as high as all the lines and as wide as the widest, so the block
// scrolls, and its scrollbars show, as if it held the whole text. Laying out
// a tree of 150,000 lines froze the window for seconds, and again on every
// switch back.
//   box   the block that scrolls (a pre, overflow auto); windowText owns
//         its content
// It returns {show(text) -> the number of lines}: a new text, shown from
// its top (a line is what lies between two line feeds, so a text of n line
// feeds has n + 1 lines).
//
// A selection made by hand stays one of the whole text: its ends are kept
// as places in the text, so a copy (Ctrl+C, the context menu) gives what
// it spans even where its lines have scrolled out of the page, and a
// select-all (which the engine makes a selection of the lines drawn, the
// only text of the page that can be selected) gives the whole text.
function windowText(box) {
  // Well below the highest box the engine lays out (some 33 million
  // pixels): a text whose lines stand higher gets a space this high, in
  // which a scroll moves through its lines faster than the scrollbar goes.
  const SPACE_MAX = 8e6;
  const space = document.createElement('div');
  space.className = 'tv-space';
  const run = document.createElement('div');
  run.className = 'tv-run';
  const node = document.createTextNode('');
  run.appendChild(node);
  space.appendChild(run);
  box.replaceChildren(space);

  let text = '';
  // starts[k]: where line k begins; starts[lines] is one past the text's
  // end, so line k is text.slice(starts[k], starts[k + 1] - 1).
  let starts = new Uint32Array([0, 1]);
  let lines = 1;
  let lineH = 0;        // measured from the lines drawn, once they are in sight
  let wide = false;     // the space has the width of the widest line
  let drawn = [0, 0];   // the lines [a, b) the run holds
  // The selection's ends as places in the whole text, and the ends last
  // written into the page's selection, which stand for them while they
  // lie outside the lines drawn.
  let sel = null;
  let written = null;
  // A select-all (Ctrl+A) takes the run's text as the page's selection,
  // which stands for the whole.
  let selectingAll = false;

  const lineOf = (k) => text.slice(starts[k], starts[k + 1] - 1);

  function findLines(t) {
    let n = 1;
    for (let i = t.indexOf('\n'); i !== -1; i = t.indexOf('\n', i + 1)) n++;
    const s = new Uint32Array(n + 1);
    let k = 1;
    for (let i = t.indexOf('\n'); i !== -1; i = t.indexOf('\n', i + 1)) s[k++] = i + 1;
    s[n] = t.length + 1;
    return s;
  }

  // The widest line, measured: the lines long enough to be it, and the
  // widest few of those laid out together out of sight. In a text without
  // wide characters (the CJK ideographs, kana, hangul, full-width forms,
  // pictographs) those are the longest; a wide character takes two
  // columns, so a line as long as half the longest may be wider, and the
  // lines that long are weighed by their wide characters.
  const WIDE_CHAR = /[\u1100-\u115f\u2e80-\u303e\u3041-\u33ff\u3400-\u4dbf\u4e00-\u9fff\ua960-\ua97f\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\ud800-\udbff]/g;
  function measureWidth() {
    let longest = 0;
    for (let k = 0; k < lines; k++) longest = Math.max(longest, starts[k + 1] - starts[k] - 1);
    const anyWide = text.search(WIDE_CHAR) !== -1;
    const candidates = [];
    for (let k = 0; k < lines; k++) {
      const length = starts[k + 1] - starts[k] - 1;
      if (anyWide ? 2 * length >= longest : length === longest) {
        candidates.push([anyWide ? length + (lineOf(k).match(WIDE_CHAR) || []).length : length, k]);
      }
    }
    candidates.sort((p, q) => q[0] - p[0]);
    const probe = document.createElement('div');
    probe.className = 'tv-run';
    probe.style.visibility = 'hidden';
    probe.textContent = candidates.slice(0, 16).map(([, k]) => lineOf(k)).join('\n');
    space.appendChild(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    if (width > 0) {
      space.style.minWidth = width + 'px';
      wide = true;
    }
  }

  // Where the view of the box stands in the space, and how high it is;
  // null while the box is out of sight (its view hidden).
  function view() {
    if (!box.clientHeight || !space.getClientRects().length) return null;
    const top = box.getBoundingClientRect().top + box.clientTop - space.getBoundingClientRect().top;
    return { top, height: box.clientHeight };
  }

  // Where the view's top stands in the space (t) and the line there, as a
  // fraction (first): in a space as high as the lines, the line the view
  // stands at; in one held lower, the view's share of the way down is the
  // same share of the lines.
  function topOfView(v) {
    const whole = lines * lineH;
    const high = space.offsetHeight;
    const t = Math.min(Math.max(0, v.top), Math.max(0, high - v.height));
    if (high >= whole - 0.5) return { t, first: t / lineH };
    const share = t / Math.max(1, high - v.height);
    return { t, first: share * Math.max(0, whole - v.height) / lineH };
  }

  function write(a, b) {
    node.data = text.slice(starts[a], starts[b] - 1);
    drawn = [a, b];
    restoreSelection();
  }

  // Draws the lines around the view when the run no longer covers them
  // with half a screen to spare, and puts the run where its first line
  // belongs.
  function fill(fresh) {
    const v = view();
    if (!v) {
      // Out of sight: the first lines, put right once the box is shown.
      if (fresh) write(0, Math.min(lines, 60));
      return;
    }
    if (!lineH) {
      write(0, Math.min(lines, 60));
      const shown = drawn[1] - drawn[0];
      const h = run.getBoundingClientRect().height;
      if (!shown || !h) return;
      lineH = h / shown;
      space.style.height = Math.min(lines * lineH, SPACE_MAX) + 'px';
    }
    if (!wide) measureWidth();
    const { t, first } = topOfView(v);
    const screen = Math.max(10, Math.ceil(v.height / lineH));
    const from = Math.floor(first);
    const to = Math.ceil(first + v.height / lineH);
    const slack = screen >> 1;
    const covered = drawn[0] <= Math.max(0, from - slack) && drawn[1] >= Math.min(lines, to + slack);
    if (fresh || !covered) write(Math.max(0, from - screen), Math.min(lines, to + screen));
    // The run's first line where the view puts it: in a space held lower
    // than the lines, the run moves with every scroll.
    run.style.top = (t - (first - drawn[0]) * lineH) + 'px';
  }

  function show(t) {
    text = String(t);
    starts = findLines(text);
    lines = starts.length - 1;
    wide = false;
    lineH = 0;
    sel = null;
    written = null;
    space.style.minWidth = '';
    space.style.height = '';
    box.scrollTop = 0;
    box.scrollLeft = 0;
    fill(true);
    return lines;
  }

  // A place of the page's selection as a place in the whole text: inside
  // the run, by its offset; elsewhere in the box, the run's start or end;
  // before or after the box, the text's start or end.
  // The two ranges it compares with are made once: each range the page
  // holds is kept up to date through every change of the document.
  const around = document.createRange();
  const inRun = document.createRange();
  function placeOf(container, offset) {
    if (container === node) return starts[drawn[0]] + offset;
    around.selectNodeContents(box);
    const side = around.comparePoint(container, offset);
    if (side < 0) return 0;
    if (side > 0) return text.length;
    inRun.selectNodeContents(node);
    return inRun.comparePoint(container, offset) < 0 ? starts[drawn[0]] : starts[drawn[0]] + node.length;
  }

  function noteSelection() {
    const s = document.getSelection();
    if (!s || !s.rangeCount || !s.getRangeAt(0).intersectsNode(node)) {
      sel = null;
      return;
    }
    let anchor = placeOf(s.anchorNode, s.anchorOffset);
    let focus = placeOf(s.focusNode, s.focusOffset);
    const base = starts[drawn[0]];
    const all = Math.min(anchor, focus) <= base && Math.max(anchor, focus) >= base + node.length;
    if (all && (selectingAll || !written)) {
      selectingAll = false;
      written = null;
      sel = { anchor: 0, focus: text.length };
      return;
    }
    selectingAll = false;
    if (sel && written) {
      if (anchor === written.anchor) anchor = sel.anchor;
      if (focus === written.focus) focus = sel.focus;
    }
    sel = anchor === focus ? null : { anchor, focus };
  }

  // After the run has other lines: the part of the selection that lies in
  // them selected again, its ends cut to them.
  function restoreSelection() {
    if (!sel) return;
    const base = starts[drawn[0]];
    const cut = (p) => Math.min(Math.max(p, base), base + node.length);
    written = { anchor: cut(sel.anchor), focus: cut(sel.focus) };
    document.getSelection().setBaseAndExtent(node, written.anchor - base, node, written.focus - base);
  }

  document.addEventListener('selectionchange', noteSelection);
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'a' || e.key === 'A')) selectingAll = true;
  }, true);
  document.addEventListener('copy', (e) => {
    // The selection as it stands now: the selectionchange of a stretch
    // just made (a Shift+click) is queued, and a copy may come first.
    noteSelection();
    if (!sel || !e.clipboardData) return;
    e.clipboardData.setData('text/plain', text.slice(Math.min(sel.anchor, sel.focus), Math.max(sel.anchor, sel.focus)));
    e.preventDefault();
  });
  const check = () => fill(false);
  box.addEventListener('scroll', check, { passive: true });
  new ResizeObserver(check).observe(box);
  return { show };
}
