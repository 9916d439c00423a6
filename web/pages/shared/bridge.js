// The bridge the window installs for its page (window.__NIMBREL__), the one way every page and the
// panel call the native side: native commands by name, events, local files as addresses the page
// may load, and the page logger under the page's tag.

// What a call rejects with when the window has no bridge (a page opened elsewhere). Pages show
// the text they get, so each caller keeps its own: most pages the first, the panel and the
// screenshot overlay the short one, the scroll-capture pages an Error of their own.
export const BRIDGE_MISSING = 'the page bridge is not available';
export const BRIDGE_UNAVAILABLE = 'bridge unavailable';

// The window's bridge, or null while it has none that can call commands.
export function bridge(win = globalThis.window) {
  const api = win && win.__NIMBREL__;
  return api && api.core && typeof api.core.invoke === 'function' ? api : null;
}

// Calls commands through the window's bridge as it is at each call (a window may install it after
// the page's first script runs); without one the call rejects with `missing()`.
export function makeInvoke(win = undefined, missing = () => BRIDGE_MISSING) {
  return (command, args) => callThrough(bridge(win), command, args, missing);
}

// Calls commands through the bridge the window has now: a page started on one bridge keeps
// calling that one.
export function invokeThrough(win = undefined, missing = () => BRIDGE_MISSING) {
  const api = bridge(win);
  return (command, args) => callThrough(api, command, args, missing);
}

function callThrough(api, command, args, missing) {
  return api ? api.core.invoke(command, args) : Promise.reject(missing());
}

export const invoke = makeInvoke();

// Listens to a native event; the handler gets its payload. Resolves with a function that stops
// listening (one that does nothing without a bridge).
export function listen(event, handler) {
  const api = globalThis.window && globalThis.window.__NIMBREL__;
  if (!api) return Promise.resolve(() => {});
  return api.event.listen(event, (e) => handler(e.payload));
}

// The address the page loads a local file by; `missing` without a bridge.
export const assetUrl = (path, missing = path) => {
  const api = bridge();
  return api && api.core.convertFileSrc ? api.core.convertFileSrc(path) : missing;
};

// Resolves with true once the bridge is there, looking every `interval` ms; false after `limit` ms.
export function waitForBridge(win = undefined, { interval = 50, limit = 3000 } = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const look = () => {
      if (bridge(win)) resolve(true);
      else if (Date.now() - started >= limit) resolve(false);
      else setTimeout(look, interval);
    };
    look();
  });
}

// The error text of a rejected call as the panel shows it.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export function pageLog(tag) {
  return (level, message) => {
    const l = window.nbLogger;
    if (l && typeof l[level] === 'function') l[level](tag, message);
  };
}
