// The page's own modal boxes (the file browser, the close question). While
// one is open it holds the keyboard: it takes the focus when it opens, Tab
// and Shift+Tab go round its own controls and never reach the page behind
// it, Esc answers as its cancel does where it has one, and once it closes
// the focus goes back to what had it before. The close question can open
// over the file browser; the keys belong to the box on top.

const openModals = []; // {mask, opener, cancel}, the topmost last

// WebKitGTK gives the page Shift+Tab as the key "Unidentified" with the
// code "Tab"; other engines give the key "Tab".
function isTabKey(e) {
  return e.key === 'Tab' || e.code === 'Tab';
}

// The controls of a box that Tab stops at, in document order.
function tabStops(box) {
  return Array.from(box.querySelectorAll('button, input, select, textarea, [tabindex]'))
    .filter((el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length);
}

// openModal(mask, o) shows a box and gives it the keyboard:
//   o.focus   the control that takes the focus, else the box's first stop
//   o.cancel  optional function for Esc, the box's own cancel
// A box that is open already stays as it is.
function openModal(mask, o = {}) {
  if (openModals.some((m) => m.mask === mask)) return;
  openModals.push({ mask, opener: document.activeElement, cancel: o.cancel || null });
  mask.classList.remove('hidden');
  const first = o.focus || tabStops(mask)[0];
  if (first) first.focus();
}

// Hides a box; the focus goes back to what had it when the box opened, or,
// where that is gone, into the box still open below.
function closeModal(mask) {
  mask.classList.add('hidden');
  const at = openModals.findIndex((m) => m.mask === mask);
  if (at === -1) return;
  const [closed] = openModals.splice(at, 1);
  const below = openModals[openModals.length - 1];
  const back = closed.opener;
  if (back && back !== document.body && back.isConnected && back.getClientRects().length
      && (!below || below.mask.contains(back))) {
    back.focus({ preventScroll: true });
  } else if (below) {
    const first = tabStops(below.mask)[0];
    if (first) first.focus();
  }
}

function modalKeys(e) {
  const top = openModals[openModals.length - 1];
  if (!top || e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
  if (isTabKey(e)) {
    const stops = tabStops(top.mask);
    e.preventDefault();
    if (!stops.length) return;
    const at = stops.indexOf(document.activeElement);
    const step = e.shiftKey ? -1 : 1;
    // From outside the box (a click on its mask leaves the focus on the
    // page's body) the first Tab goes to its first stop, Shift+Tab to its last.
    const next = at === -1 ? (e.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
    stops[next].focus();
  } else if (e.key === 'Escape' && top.cancel) {
    e.preventDefault();
    top.cancel();
  }
}

function bindModals() {
  document.addEventListener('keydown', modalKeys);
}
