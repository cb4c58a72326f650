#pragma once

#include <string_view>

namespace quibex {

// Injected into every page before its own scripts, where the page is the program's own: the
// command bridge and the callback table. `invoke` posts {id, cmd, args-as-JSON-text} to the native
// side, which answers with __QUIBEX_INTERNALS__.reply(id, ok, value). Event listeners are page
// callbacks registered with the native side through plugin:event|listen; the native side calls
// them with runCallback(callbackId, {event, id, payload}).
inline constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__QUIBEX_INTERNALS__ || location.protocol !== 'quibex:') return;
  const pending = new Map();
  const callbacks = new Map();
  let nextId = 1;
  const post = (message) => window.webkit.messageHandlers.quibex.postMessage(JSON.stringify(message));
  const internals = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        let text;
        try {
          text = JSON.stringify(args === undefined ? {} : args);
        } catch (e) {
          reject(String(e));
          return;
        }
        pending.set(id, { resolve, reject });
        post({ id, cmd: String(cmd), args: text });
      });
    },
    reply(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    transformCallback(callback, once) {
      const id = nextId++;
      callbacks.set(id, (value) => {
        if (once) callbacks.delete(id);
        return callback && callback(value);
      });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, value) {
      const callback = callbacks.get(id);
      if (!callback) return;
      try { callback(value); } catch (e) { console.error(e); }
    },
  };
  Object.defineProperty(window, '__QUIBEX_INTERNALS__', { value: Object.freeze(internals) });
})();)JS";

// The opener's page script: a primary-button click on a link that opens a new window (target
// "_blank", or Ctrl or Shift held) hands an http, https, mailto or tel address to the system's
// handler instead of the web view. Clicks that a page handler cancelled are left alone.
inline constexpr std::string_view kOpenerScript = R"JS((() => {
  if (!window.__QUIBEX_INTERNALS__) return;
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((node) => node instanceof Element &&
        (node.localName === 'a' || node.localName === 'area') && node.hasAttribute('href'));
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href); } catch (err) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    window.__QUIBEX_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();)JS";

}  // namespace quibex
