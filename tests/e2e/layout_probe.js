// Layout faults at one window size: what sticks out of the window, or out of
// the box that should hold it without scrolling; [] when nothing does. The
// body of a function, run in the page by the end-to-end suites (e2e_lib.py)
// and by the page tests (tests/page/layout.test.js).
const out = [];
const main = document.querySelector('main');
if (document.documentElement.scrollWidth > innerWidth) out.push('page wider than the window');
if (main.scrollWidth > main.clientWidth) out.push('main area scrolls sideways');
const side = document.querySelector('.sidebar');
if (side.scrollHeight > side.clientHeight || side.getBoundingClientRect().bottom > innerHeight)
  out.push('sidebar taller than the window');
if (side.scrollWidth > side.clientWidth) out.push('sidebar content wider than the sidebar');
const ver = document.getElementById('version').getBoundingClientRect();
if (ver.bottom > innerHeight) out.push('version line below the window');
for (const box of document.querySelectorAll('.modal-mask:not(.hidden) .modal')) {
  const r = box.getBoundingClientRect();
  if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) out.push('dialog outside the window');
  if (box.scrollWidth > box.clientWidth) out.push('dialog content wider than the dialog');
}
for (const el of document.querySelectorAll('.view.active *')) {
  const r = el.getBoundingClientRect();
  if (r.width === 0) continue;
  let clipped = false;
  for (let p = el.parentElement; p && p !== main; p = p.parentElement) {
    if (getComputedStyle(p).overflowX !== 'visible') { clipped = true; break; }
  }
  if (!clipped && r.right > main.getBoundingClientRect().right + 0.5)
    out.push('sticks out: ' + el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + ' ' + el.className);
}
return out;
