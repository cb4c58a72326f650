#pragma once

#include <string_view>

namespace quibex {

// Injected into every page before its own scripts: the command bridge and the event table.
// `invoke` posts {id, cmd, args-as-JSON-text} to the native side; the native side answers with
// __QUIBEX_INTERNALS__.reply(id, ok, value) and delivers events with .emit(event, payload).
inline constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__QUIBEX_INTERNALS__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const post = (message) => window.webkit.messageHandlers.quibex.postMessage(JSON.stringify(message));
  const internals = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        let text;
        try {
          text = JSON.stringify(args === undefined ? {} : args);
        } catch (e) {
          pending.delete(id);
          reject(String(e));
          return;
        }
        post({ id, cmd: String(cmd), args: text });
      });
    },
    reply(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      const id = nextId++;
      listeners.get(event).set(id, handler);
      return id;
    },
    unlisten(event, id) {
      const table = listeners.get(event);
      if (table) table.delete(id);
    },
    emit(event, payload) {
      const table = listeners.get(event);
      if (!table) return;
      for (const [id, handler] of [...table]) {
        try { handler({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__QUIBEX_INTERNALS__', { value: Object.freeze(internals) });
})();)JS";

}  // namespace quibex
