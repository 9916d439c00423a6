// The page's only road to the native side: window.__NIMBREL__, injected into every page of the
// program. Without it (a page opened elsewhere) calls fail and events never come.

function api() {
  return typeof window !== 'undefined' ? window.__NIMBREL__ : undefined;
}

export function invoke(command, args) {
  const bridge = api();
  if (!bridge) return Promise.reject('bridge unavailable');
  return bridge.core.invoke(command, args);
}

// Resolves with a function that stops listening.
export function listen(event, handler) {
  const bridge = api();
  if (!bridge) return Promise.resolve(() => {});
  return bridge.event.listen(event, (e) => handler(e.payload));
}

export function convertFileSrc(path) {
  const bridge = api();
  return bridge ? bridge.core.convertFileSrc(path) : '';
}

// The error text of a rejected call as the page shows it.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
