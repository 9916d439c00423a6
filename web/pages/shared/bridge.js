// The bridge the window installs for its page (window.__NIMBREL__): native commands by name, local
// files as addresses the page may load, and the page logger under the page's tag.

export function bridge() {
  const api = window.__NIMBREL__;
  return api && api.core && typeof api.core.invoke === 'function' ? api : null;
}

export const invoke = (command, args = {}) => {
  const api = bridge();
  return api ? api.core.invoke(command, args) : Promise.reject('the page bridge is not available');
};

export const assetUrl = (path) => {
  const api = bridge();
  return api && api.core.convertFileSrc ? api.core.convertFileSrc(path) : path;
};

// Resolves once the bridge is there, looking every 50 ms for at most 3 s.
export function waitForBridge() {
  return new Promise((resolve) => {
    const started = Date.now();
    const look = () => {
      if (bridge()) resolve(true);
      else if (Date.now() - started >= 3000) resolve(false);
      else setTimeout(look, 50);
    };
    look();
  });
}

export function pageLog(tag) {
  return (level, message) => {
    const l = window.nbLogger;
    if (l && typeof l[level] === 'function') l[level](tag, message);
  };
}
