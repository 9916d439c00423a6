// A 2D context that records every call and the state each drawing call saw, for checking what
// a drawing function painted without a browser.
export function recordingContext() {
  const calls = [];
  const stack = [];
  const state = {
    strokeStyle: '#000', fillStyle: '#000', lineWidth: 1, lineCap: 'butt', lineJoin: 'miter',
    font: '10px sans-serif', textBaseline: 'alphabetic', imageSmoothingEnabled: true,
  };
  const ctx = { calls };
  for (const key of Object.keys(state)) {
    Object.defineProperty(ctx, key, { get: () => state[key], set: (v) => { state[key] = v; } });
  }
  const record = (name) => (...args) => { calls.push({ name, args, state: { ...state } }); };
  for (const name of ['beginPath', 'moveTo', 'lineTo', 'stroke', 'fill', 'strokeRect', 'fillRect', 'ellipse',
    'arc', 'fillText', 'drawImage', 'clearRect', 'translate', 'rect', 'clip', 'closePath']) {
    ctx[name] = record(name);
  }
  ctx.save = () => { stack.push({ ...state }); calls.push({ name: 'save', args: [] }); };
  ctx.restore = () => { Object.assign(state, stack.pop()); calls.push({ name: 'restore', args: [] }); };
  ctx.named = (name) => calls.filter((c) => c.name === name);
  ctx.painted = () => calls.filter((c) => !['save', 'restore', 'beginPath', 'moveTo', 'lineTo'].includes(c.name));
  return ctx;
}
