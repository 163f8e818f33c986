// The page's half of the bridge (src/host/bridge.cc is the window's): the
// host injects it at document start in the top frame, before the page's
// own script, with its message handler's name, the run's token and the
// name of the delivery hook written into the three quoted placeholders.
// It gives the page one frozen object, window.ordalisHost, with
// invoke(cmd, args) -> Promise and listen(event, handler); every text
// in both directions is JSON, parsed here, never evaluated.
//
// Everything it needs is captured before the page's own script can
// replace it (JSON, setTimeout, the message handler).
(function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'ordalisHost')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers['@HANDLER@'];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const later = window.setTimeout.bind(window);
  const TOKEN = '@TOKEN@';
  const pending = new Map();
  const listeners = new Map();
  // What has come and not yet been handled: messages and the pieces of
  // messages that came cut, in order, from `next` on.
  let inbox = [];
  let next = 0;
  let cut = null;
  let nextId = 1;
  let pumping = false;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      let text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      // The arguments' text after the envelope's line, as it is: written
      // into the envelope it would be escaped here and read back there,
      // both on a thread that draws.
      post(stringify({ token: TOKEN, id: id, cmd: String(cmd) }) + '\n' + (text === undefined ? 'null' : text));
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return;
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
  }

  // A long message comes as a head and its pieces (the native side's
  // cut_json_text): the skeleton of the message, then each piece
  // appended to the list or the text it belongs to. Answers the whole
  // message with its last piece, null before. Pieces without their head
  // (the head went to an earlier document) are dropped.
  function assemble(entry) {
    if (!Array.isArray(entry)) {
      cut = null;
      if (typeof entry.pieces !== 'number' || !Array.isArray(entry.fills)) return null;
      const root = { value: entry.skeleton };
      const fills = [];
      for (let f = 0; f < entry.fills.length; f++) {
        const path = entry.fills[f];
        let parent = root;
        let key = 'value';
        for (let k = 0; k < path.length; k++) {
          parent = parent[key];
          key = path[k];
        }
        fills[f] = { parent: parent, key: key, text: typeof parent[key] === 'string' };
      }
      cut = { root: root, fills: fills, left: entry.pieces };
    } else if (cut) {
      const fill = cut.fills[entry[0]];
      const part = entry[1];
      if (fill && fill.text) {
        fill.parent[fill.key] += part;
      } else if (fill) {
        const into = fill.parent[fill.key];
        for (let i = 0; i < part.length; i++) into[into.length] = part[i];
      }
      cut.left--;
    } else {
      return null;
    }
    if (cut.left > 0) return null;
    const whole = cut.root.value;
    cut = null;
    return whole;
  }

  // One message at a time; after an answer the rest waits for a fresh
  // task, so the page's promise callbacks (which learn a job's id) run
  // before the events that follow the answer.
  function pump() {
    pumping = false;
    while (next < inbox.length) {
      let m = inbox[next++];
      if (Array.isArray(m) || (m !== null && typeof m === 'object' && 'pieces' in m)) m = assemble(m);
      else cut = null;
      if (m === null || typeof m !== 'object') continue;
      if (typeof m.id === 'number') {
        const p = pending.get(m.id);
        if (!p) continue;
        pending.delete(m.id);
        if (m.ok) p.resolve(m.value); else p.reject(m.error);
        if (next < inbox.length) {
          pumping = true;
          later(pump, 0);
          return;
        }
      } else {
        const list = listeners.get(m.event);
        if (!list) continue;
        for (const h of list.slice()) {
          try {
            h({ event: m.event, payload: m.payload });
          } catch (e) {
            later(function () { throw e; }, 0);
          }
        }
      }
    }
    inbox = [];
    next = 0;
  }

  // A delivery: the JSON text of a list of messages and pieces.
  function deliver(text) {
    let batch;
    try {
      batch = parse(text);
    } catch {
      return;
    }
    if (!Array.isArray(batch)) return;
    for (let i = 0; i < batch.length; i++) inbox[inbox.length] = batch[i];
    if (!pumping) pump();
  }

  Object.defineProperty(window, '@HOOK@', { value: deliver });
  Object.defineProperty(window, 'ordalisHost', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: true
  });
  document.addEventListener('DOMContentLoaded', function () {
    post(stringify({ token: TOKEN, ready: true }));
  }, { once: true });
})();
