// Helpers every view shares: element look-up, the formatters, and markup
// that cannot forget to escape.

function $(id) {
  return document.getElementById(id);
}

function fmtBytes(n) {
  if (n === null || n === undefined) return '';
  n = Number(n);
  if (n < 1024) return n + ' B';
  if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
  if (n < 1073741824) return (n / 1048576).toFixed(2) + ' MB';
  return (n / 1073741824).toFixed(2) + ' GB';
}

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

function fmtTime(secs) {
  if (!secs) return '';
  const d = new Date(Number(secs) * 1000);
  if (isNaN(d.getTime())) return '';
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

// "\" is an ordinary name character here; only "/" separates.
function baseName(p) {
  const s = String(p);
  return s.slice(s.lastIndexOf('/') + 1);
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// Markup the page vouches for: what html`` and raw() return. Everything
// else that meets markup is text.
class Markup {
  constructor(text) {
    this.text = text;
  }

  toString() {
    return this.text;
  }
}

// Marks a text as markup, to be inserted as it is. Only for markup the page
// itself wrote, never for a text from the native side or the user.
function raw(text) {
  return new Markup(String(text));
}

function markupOf(v) {
  if (v instanceof Markup) return v.text;
  if (Array.isArray(v)) return v.map(markupOf).join('');
  if (v === null || v === undefined) return '';
  return escapeHtml(v);
}

// The page's one way to build markup:
//   html`<span class="p" title="${path}">${path}</span>`
// Every interpolated value goes through escapeHtml, except raw(...), nested
// html`` results and arrays (whose elements follow the same rule); null and
// undefined give nothing. Values belong in element text or in double-quoted
// attribute values, where the escaped form cannot end the attribute.
function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += markupOf(values[i]) + strings[i + 1];
  return new Markup(out);
}

function vouched(markup) {
  if (!(markup instanceof Markup)) throw new TypeError('markup must come from html`` or raw()');
  return markup.text;
}

// The two doors through which markup enters the document; a plain string is
// refused, so a text cannot slip in unescaped.
function setHtml(el, markup) {
  el.innerHTML = vouched(markup);
}

function appendHtml(el, markup) {
  el.insertAdjacentHTML('beforeend', vouched(markup));
}
