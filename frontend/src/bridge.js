// The host bridge: the only way the page reaches the native side.

// Looked at once: a page opened outside the program (an ordinary browser)
// stays in preview mode for its whole life.
const host = (window.ordalisHost && typeof window.ordalisHost.invoke === 'function')
  ? window.ordalisHost : null;
const PREVIEW_TEXT = '浏览器预览模式不可用';

function invoke(cmd, args) {
  if (!host) return Promise.reject(new Error(PREVIEW_TEXT));
  try {
    return Promise.resolve(host.invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

function listen(event, handler) {
  if (host) host.listen(event, handler);
}

// The host rejects with the bare error text; the page's own failures are
// Error objects and show as "Error: message".
function errText(e) {
  return String(e);
}
