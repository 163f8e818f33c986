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
// this makes each a button to the keyboard and to assistive technology,
// named by its label (the icon left out): Tab reaches it, and Enter or
// Space does what a click does.
function actAsButton(el, name) {
  el.setAttribute('role', 'button');
  el.setAttribute('tabindex', '0');
  el.setAttribute('aria-label', name);
  el.addEventListener('keydown', (e) => {
    if (e.target !== el || e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key !== 'Enter' && e.key !== ' ') return;
    // Space would otherwise scroll the page.
    e.preventDefault();
    if (!e.repeat) el.click();
  });
}

function bindNavigation() {
  const nav = $('nav');
  nav.addEventListener('click', (e) => {
    const item = e.target.closest('.nav-item');
    if (item && nav.contains(item)) switchView(item.dataset.view);
  });
  nav.querySelectorAll('.nav-item').forEach((item) => {
    const label = Array.from(item.childNodes, (n) => (n.nodeType === Node.TEXT_NODE ? n.textContent : '')).join('');
    actAsButton(item, label.trim());
  });
  document.querySelectorAll('.home-card').forEach((card) => {
    actAsButton(card, card.querySelector('h3').textContent);
    card.addEventListener('click', () => switchView(card.dataset.goto));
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

function bindCloseQuestion() {
  const mask = $('close-ask-modal');
  listen('close-ask', () => mask.classList.remove('hidden'));
  const answer = (action) => () => {
    invoke('resolve_close', { action, remember: $('close-remember').checked }).catch(() => {});
    mask.classList.add('hidden');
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
