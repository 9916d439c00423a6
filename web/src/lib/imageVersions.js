// How many times each clip's picture was replaced while the page ran ("clip-image-updated").
export function createImageVersions() {
  const versions = new Map();
  const listeners = new Set();
  return {
    get: (id) => versions.get(id) || 0,
    bump(id) {
      versions.set(id, (versions.get(id) || 0) + 1);
      listeners.forEach((l) => l());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
