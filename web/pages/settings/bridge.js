// The settings page's way to the native side: commands by name, and the wait for the bridge,
// which the window may install after the page's first script runs.

export const BRIDGE_MISSING = 'the page bridge is not available';

function bridgeOf(win) {
  const api = win.__NIMBREL__;
  return api && api.core && typeof api.core.invoke === 'function' ? api : null;
}

export function makeInvoke(win) {
  return (command, args = {}) => {
    const api = bridgeOf(win);
    if (!api) return Promise.reject(BRIDGE_MISSING);
    return api.core.invoke(command, args);
  };
}

// Resolves once the bridge is there, looking every 50 ms for at most 3 s.
export function waitForBridge(win, { interval = 50, limit = 3000 } = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const look = () => {
      if (bridgeOf(win)) resolve(true);
      else if (Date.now() - started >= limit) resolve(false);
      else setTimeout(look, interval);
    };
    look();
  });
}
