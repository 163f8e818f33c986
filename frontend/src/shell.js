// The page shell: view switching, the views' registry, the close question
// and the version line.

function switchView(v) {
  document.querySelectorAll('#nav .nav-item').forEach((item) => {
    item.classList.toggle('active', item.dataset.view === v);
  });
  document.querySelectorAll('main > section.view').forEach((sec) => {
    sec.classList.toggle('active', sec.id === 'view-' + v);
  });
}

// The navigation items and the home cards are plain blocks in the markup;
// this makes each a button to the keyboard and to assistive technology:
// Tab reaches it, and Enter or Space does what a click does. It is named by
// `name` where given, else by its text.
function actAsButton(el, name) {
  el.setAttribute('role', 'button');
  el.setAttribute('tabindex', '0');
  if (name) el.setAttribute('aria-label', name);
  el.addEventListener('keydown', (e) => {
    if (e.target !== el || e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key !== 'Enter' && e.key !== ' ') return;
    // Space would otherwise scroll the page.
    e.preventDefault();
    if (!e.repeat) el.click();
  });
}

// The start of a view for the keyboard: its heading, which a screen reader
// reads out, and from which Tab goes on to the view's first control.
function focusViewStart(section) {
  const heading = section && section.querySelector('h1');
  if (heading) heading.focus({ preventScroll: true });
}

// A view chosen in the sidebar or on a home card: shown, with the keyboard
// at its start rather than still in the sidebar.
function chooseView(v) {
  switchView(v);
  focusViewStart($('view-' + v));
}

function bindNavigation() {
  const nav = $('nav');
  nav.addEventListener('click', (e) => {
    const item = e.target.closest('.nav-item');
    if (item && nav.contains(item)) chooseView(item.dataset.view);
  });
  // An item is named by its label, the icon left out.
  nav.querySelectorAll('.nav-item').forEach((item) => {
    const label = Array.from(item.childNodes, (n) => (n.nodeType === Node.TEXT_NODE ? n.textContent : '')).join('');
    actAsButton(item, label.trim());
  });
  // A view's heading takes the focus from script only; Tab never stops there.
  document.querySelectorAll('main > section.view > h1').forEach((h) => h.setAttribute('tabindex', '-1'));
  // A card is named by all it says, title and text, as a person reads it
  // (its icon is a picture of the title and left out).
  document.querySelectorAll('.home-card').forEach((card) => {
    card.querySelector('.hc-ico').setAttribute('aria-hidden', 'true');
    actAsButton(card);
    card.addEventListener('click', () => chooseView(card.dataset.goto));
  });
}

// Every view file keeps its state in one object at its top, named by the
// view's two-letter code (dp, se, hs, ...), and registers itself with
// defineView(key, bind); start-up calls each bind once, in join order (the
// view files by name), after the file browser and the navigation are bound.
// bind gets the view's section and wires its controls and its job events.
const registeredViews = [];

function defineView(key, bind) {
  if (registeredViews.some((v) => v.key === key)) throw new Error('view defined twice: ' + key);
  registeredViews.push({ key, bind });
}

function bindViews() {
  registeredViews.forEach((v) => {
    const section = $('view-' + v.key);
    if (!section) throw new Error('no section for view ' + v.key);
    v.bind(section);
  });
}

// The question has no way out but its two answers: no cancel, so Esc does
// nothing. It opens on the first, the one that keeps the program running.
function bindCloseQuestion() {
  const mask = $('close-ask-modal');
  listen('close-ask', () => openModal(mask, { focus: $('close-tray') }));
  const answer = (action) => () => {
    invoke('resolve_close', { action, remember: $('close-remember').checked }).catch(() => {});
    closeModal(mask);
  };
  $('close-tray').addEventListener('click', answer('tray'));
  $('close-quit').addEventListener('click', answer('quit'));
}

function showVersion() {
  if (!host) {
    $('version').textContent = '浏览器预览';
    return;
  }
  invoke('app_version').then((r) => {
    $('version').textContent = 'v' + r.version;
  }, () => {});
}
