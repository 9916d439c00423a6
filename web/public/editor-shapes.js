// The annotation tools: their registry, their shape model and its drawing on a 2D canvas, shared
// by the screenshot overlay, the screenshot editor and the clip preview: each draws its shape list
// with drawShape, so what the user sees is what gets exported. Coordinates are image pixels;
// widths and font sizes are CSS pixels, multiplied by the caller's scale (image pixels per CSS
// pixel) when drawn.

export const EDITOR_FONT_SIZES = [16, 20, 24, 32, 40, 56, 72];
export const DEFAULT_FONT_SIZE = 24;
export const DEFAULT_DRAW_COLOR = '#ff0000';
export const DEFAULT_DRAW_WIDTH = 3;
export const DRAW_WIDTH_MIN = 1;
export const DRAW_WIDTH_MAX = 10;
export const EDITOR_FONT_FAMILY = '-apple-system, sans-serif';
// Left border (1) plus left padding (4), top border (1) plus top padding (2) of the text box:
// where its first glyph starts.
export const TEXT_OVERLAY_OFFSET_X = 5;
export const TEXT_OVERLAY_OFFSET_Y = 3;
// A drag or path not longer than this (CSS px) is a click, not a shape.
export const DRAG_COMMIT_MIN_PX = 3;
export const MOSAIC_BLOCK_CSS_PX = 12;
export const MOSAIC_WIDTH_FACTOR = 6;

export function isCommittableDrag(x1, y1, x2, y2) {
  return Math.hypot(x2 - x1, y2 - y1) > DRAG_COMMIT_MIN_PX;
}

// Cumulative, so a closed scribble whose ends meet still commits.
export function isCommittablePath(points, scale) {
  if (!Array.isArray(points) || points.length < 2) return false;
  const s = scale ? scale : 1;
  let length = 0;
  for (let i = 1; i < points.length; i++) {
    length += Math.hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    if (length / s > DRAG_COMMIT_MIN_PX) return true;
  }
  return false;
}

export function mosaicBlockPx(scale) {
  return Math.max(1, Math.round(MOSAIC_BLOCK_CSS_PX * scale));
}

// The grid cells (origin (0, 0), `block` pixels) a mosaic stroke covers, each once, in the
// order first reached, clamped to the image.
export function mosaicStampRects(points, brush, block, width, height) {
  if (!Array.isArray(points) || points.length === 0) return [];
  const half = Math.max(brush, block) / 2;
  const seen = new Set();
  const cells = [];
  const stamp = (px, py) => {
    const gx0 = Math.floor((px - half) / block);
    const gx1 = Math.floor((px + half) / block);
    const gy0 = Math.floor((py - half) / block);
    const gy1 = Math.floor((py + half) / block);
    for (let gy = gy0; gy <= gy1; gy++) {
      for (let gx = gx0; gx <= gx1; gx++) {
        const key = `${gx},${gy}`;
        if (seen.has(key)) continue;
        seen.add(key);
        cells.push([gx, gy]);
      }
    }
  };
  stamp(points[0].x, points[0].y);
  // Samples at most half a cell apart, so fast strokes leave no gaps.
  const step = Math.max(1, block / 2);
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    const n = Math.ceil(Math.hypot(b.x - a.x, b.y - a.y) / step);
    for (let k = 1; k <= n; k++) stamp(a.x + ((b.x - a.x) * k) / n, a.y + ((b.y - a.y) * k) / n);
  }
  const rects = [];
  for (const [gx, gy] of cells) {
    const x = gx * block;
    const y = gy * block;
    if (x >= width || y >= height || x + block <= 0 || y + block <= 0) continue;
    const left = Math.max(0, x);
    const top = Math.max(0, y);
    rects.push({
      x: left,
      y: top,
      w: Math.min(block - (left - x), width - left),
      h: Math.min(block - (top - y), height - top),
    });
  }
  return rects;
}

// The pixelated copy of the unannotated image: scaled down to one pixel per cell, then up by
// exactly `block` without smoothing, so that cell borders fall on the stamp grid.
export function buildMosaicSource(image, width, height, block, doc = globalThis.document) {
  const small = doc.createElement('canvas');
  small.width = Math.max(1, Math.ceil(width / block));
  small.height = Math.max(1, Math.ceil(height / block));
  small.getContext('2d').drawImage(image, 0, 0, small.width, small.height);
  const out = doc.createElement('canvas');
  out.width = width;
  out.height = height;
  const ctx = out.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(small, 0, 0, small.width * block, small.height * block);
  return out;
}

export function buildTextShape({ pendingPos, text, color, width, cssFontSize, zoom } = {}) {
  if (!pendingPos || typeof text !== 'string' || text.trim() === '') return null;
  const z = zoom ? zoom : 1;
  return {
    tool: 'text',
    color,
    width,
    x1: pendingPos.x,
    y1: pendingPos.y,
    x2: pendingPos.x,
    y2: pendingPos.y,
    text,
    fontSize: cssFontSize / z,
  };
}

export function popUndo(shapes) {
  if (!Array.isArray(shapes) || shapes.length === 0) return null;
  return shapes.slice(0, -1);
}

const HEAD_ANGLE = Math.PI / 6;
// The filled head a page may ask for instead (drawing option `arrowHead: 'filled'`).
const FILLED_HEAD_SIDE_PX = 12;
const FILLED_HEAD_ANGLE = 0.4;

// Runs one tool's drawing with the shape's colour and scaled width, then gives the state back.
function withPen(ctx, shape, scale, draw) {
  ctx.save();
  try {
    ctx.strokeStyle = shape.color;
    ctx.fillStyle = shape.color;
    ctx.lineWidth = shape.width * scale;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    draw();
  } finally {
    ctx.restore();
  }
}

// The shape's box with its corners in any order.
function box(shape) {
  return {
    left: Math.min(shape.x1, shape.x2),
    top: Math.min(shape.y1, shape.y2),
    w: Math.abs(shape.x2 - shape.x1),
    h: Math.abs(shape.y2 - shape.y1),
  };
}

function strokeSegment(ctx, shape) {
  ctx.beginPath();
  ctx.moveTo(shape.x1, shape.y1);
  ctx.lineTo(shape.x2, shape.y2);
  ctx.stroke();
}

function drawRect(ctx, shape, scale) {
  withPen(ctx, shape, scale, () => {
    const { left, top, w, h } = box(shape);
    ctx.strokeRect(left, top, w, h);
  });
}

function drawEllipse(ctx, shape, scale) {
  withPen(ctx, shape, scale, () => {
    const { left, top, w, h } = box(shape);
    ctx.beginPath();
    ctx.ellipse(left + w / 2, top + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2);
    ctx.stroke();
  });
}

function drawLine(ctx, shape, scale) {
  withPen(ctx, shape, scale, () => strokeSegment(ctx, shape));
}

// An open head of (12 + 2 w) x scale at 30 degrees, or a filled triangle of 12 x scale sides.
function drawArrow(ctx, shape, scale, options = {}) {
  if (options.arrowHead === 'filled') {
    drawLine(ctx, shape, scale);
    const back = Math.atan2(shape.y1 - shape.y2, shape.x1 - shape.x2);
    const side = FILLED_HEAD_SIDE_PX * scale;
    ctx.save();
    ctx.fillStyle = shape.color;
    ctx.beginPath();
    ctx.moveTo(shape.x2, shape.y2);
    ctx.lineTo(shape.x2 + side * Math.cos(back + FILLED_HEAD_ANGLE), shape.y2 + side * Math.sin(back + FILLED_HEAD_ANGLE));
    ctx.lineTo(shape.x2 + side * Math.cos(back - FILLED_HEAD_ANGLE), shape.y2 + side * Math.sin(back - FILLED_HEAD_ANGLE));
    ctx.closePath();
    ctx.fill();
    ctx.restore();
    return;
  }
  withPen(ctx, shape, scale, () => {
    strokeSegment(ctx, shape);
    const angle = Math.atan2(shape.y2 - shape.y1, shape.x2 - shape.x1);
    const head = (12 + 2 * shape.width) * scale;
    ctx.beginPath();
    ctx.moveTo(shape.x2, shape.y2);
    ctx.lineTo(shape.x2 - head * Math.cos(angle - HEAD_ANGLE), shape.y2 - head * Math.sin(angle - HEAD_ANGLE));
    ctx.moveTo(shape.x2, shape.y2);
    ctx.lineTo(shape.x2 - head * Math.cos(angle + HEAD_ANGLE), shape.y2 - head * Math.sin(angle + HEAD_ANGLE));
    ctx.stroke();
  });
}

// One point is a dot, more a polyline.
function drawBrush(ctx, shape, scale) {
  withPen(ctx, shape, scale, () => {
    const pts = shape.points || [];
    if (pts.length === 0) return;
    if (pts.length === 1) {
      ctx.beginPath();
      ctx.arc(pts[0].x, pts[0].y, (shape.width * scale) / 2, 0, Math.PI * 2);
      ctx.fill();
      return;
    }
    ctx.beginPath();
    ctx.moveTo(pts[0].x, pts[0].y);
    for (let i = 1; i < pts.length; i++) ctx.lineTo(pts[i].x, pts[i].y);
    ctx.stroke();
  });
}

// Copies the stroke's cells from the pixelated picture (drawing option `mosaicSource`); nothing
// without one.
function drawMosaic(ctx, shape, scale, options = {}) {
  withPen(ctx, shape, scale, () => {
    const source = options.mosaicSource;
    const pts = shape.points || [];
    if (!source || pts.length === 0) return;
    const block = mosaicBlockPx(scale);
    const brush = shape.width * MOSAIC_WIDTH_FACTOR * scale;
    // Same source and destination rectangles keep the copy aligned under a translated context.
    for (const r of mosaicStampRects(pts, brush, block, source.width, source.height)) {
      ctx.drawImage(source, r.x, r.y, r.w, r.h, r.x, r.y, r.w, r.h);
    }
  });
}

// Lines advance by exactly the scaled font size.
function drawText(ctx, shape, scale) {
  withPen(ctx, shape, scale, () => {
    const size = (shape.fontSize || DEFAULT_FONT_SIZE) * scale;
    ctx.font = `${size}px ${EDITOR_FONT_FAMILY}`;
    ctx.textBaseline = 'top';
    const lines = String(shape.text ?? '').split('\n');
    lines.forEach((line, i) => ctx.fillText(line, shape.x1, shape.y1 + i * size));
  });
}

// The annotation tools, one entry each. A page offers the tools whose names it lists; the shared
// pointer wiring (annotation-input.js) makes a tool's shapes by its input kind:
//   drag  a press, a move and a release: a shape from (x1, y1) to (x2, y2);
//   path  every point the pointer passes: a shape with `points`;
//   text  a click opens a text box at the point: a shape with `text` and `fontSize`.
// labelKey is the tool's title under the page's locale section, glyph its toolbar button, draw
// paints one shape of the tool (scale: image pixels per CSS pixel). A tool that draws from the
// pixelated picture says so with usesMosaicSource.
export const ANNOTATION_TOOLS = Object.freeze([
  { name: 'arrow', labelKey: 'tools.arrow', glyph: '\u2197', input: 'drag', draw: drawArrow },
  { name: 'rect', labelKey: 'tools.rectangle', glyph: '\u25AD', input: 'drag', draw: drawRect },
  { name: 'circle', labelKey: 'tools.circle', glyph: '\u25EF', input: 'drag', draw: drawEllipse },
  { name: 'line', labelKey: 'tools.line', glyph: '\u2571', input: 'drag', draw: drawLine },
  { name: 'brush', labelKey: 'tools.brush', glyph: '\u270E', input: 'path', draw: drawBrush },
  { name: 'mosaic', labelKey: 'tools.mosaic', glyph: '\u25A6', input: 'path', draw: drawMosaic, usesMosaicSource: true },
  { name: 'text', labelKey: 'tools.text', glyph: 'T', input: 'text', draw: drawText },
].map(Object.freeze));

const TOOLS_BY_NAME = new Map(ANNOTATION_TOOLS.map((entry) => [entry.name, entry]));

export function annotationTool(name) {
  return TOOLS_BY_NAME.get(name) ?? null;
}

// A page's tool set as registry entries, in the page's order; an unknown name is a programming
// error and throws.
export function resolveTools(names) {
  return names.map((name) => {
    const entry = annotationTool(name);
    if (!entry) throw new Error(`unknown annotation tool: ${name}`);
    return entry;
  });
}

// Draws one shape with its tool's entry; a shape of no known tool draws nothing. options: what a
// tool draws from beyond the shape (`mosaicSource`) and page styles (`arrowHead`).
export function drawShape(ctx, shape, scale, options = {}) {
  if (!shape) return;
  const entry = annotationTool(shape.tool);
  if (entry) entry.draw(ctx, shape, scale, options);
}
