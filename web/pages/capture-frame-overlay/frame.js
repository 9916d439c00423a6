// The frame around a region being recorded or scroll-captured: a thin line just outside the
// region, drawn in physical pixels so that no painted pixel falls inside it.

const DEFAULT_COLOR = '#FF3B30';

// The stroke for a payload at a device pixel ratio: its rectangle (centre line) and width.
export function frameStroke(payload, dpr) {
  const ratio = dpr || 1;
  const lineWidth = 2 * ratio;
  const offset = 1 * ratio + lineWidth / 2;
  return {
    color: payload && payload.color ? payload.color : DEFAULT_COLOR,
    lineWidth,
    rect: [payload.x - offset, payload.y - offset, payload.w + 2 * offset, payload.h + 2 * offset],
  };
}

export function startCaptureFrame(win = globalThis.window) {
  const canvas = win.document.getElementById('frame');
  const ctx = canvas.getContext('2d');
  let current = null;
  const dpr = () => win.devicePixelRatio || 1;
  const resize = () => {
    canvas.width = Math.round(win.innerWidth * dpr());
    canvas.height = Math.round(win.innerHeight * dpr());
    canvas.style.width = `${win.innerWidth}px`;
    canvas.style.height = `${win.innerHeight}px`;
  };
  const draw = () => {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if (!current) return;
    const stroke = frameStroke(current, dpr());
    ctx.save();
    ctx.shadowBlur = 0;
    ctx.strokeStyle = stroke.color;
    ctx.lineWidth = stroke.lineWidth;
    ctx.strokeRect(...stroke.rect);
    ctx.restore();
  };
  resize();
  const bridge = win.__NIMBREL__;
  if (bridge) {
    bridge.event.listen('capture-frame-show', (e) => {
      current = e && e.payload ? e.payload : null;
      resize();
      draw();
    });
    bridge.event.listen('capture-frame-hide', () => {
      current = null;
      draw();
    });
  }
  win.addEventListener('resize', () => {
    resize();
    draw();
  });
}
