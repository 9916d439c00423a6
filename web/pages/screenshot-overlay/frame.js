// The overlay's picture: the frozen monitor dimmed, the shown rectangle bright with its outline
// and size label, and in the edit phase the shapes drawn on it.
import { ACCENT, DIM, LABEL_FILL, canvas, ctx, libs, rectFromPoints, s } from './overlay.js';

// The rectangle the frame shows, by priority (canvas pixels).
function shownRect() {
  if (s.editRect) return s.editRect;
  if (s.isDragging && s.dragMoved && s.dragStart && s.dragEnd) return rectFromPoints(s.dragStart, s.dragEnd);
  if (s.pendingCrop) return s.pendingCrop;
  if (s.hoverWin) return { x: s.hoverWin.x * s.dpr, y: s.hoverWin.y * s.dpr, w: s.hoverWin.w * s.dpr, h: s.hoverWin.h * s.dpr };
  return null;
}

// Whether a shape's tool draws from the pixelated picture.
export const usesMosaic = (sh) => Boolean(libs.shapes.annotationTool(sh.tool)?.usesMosaicSource);

function needsMosaic() {
  return s.shapes.some(usesMosaic) || (s.drawing && usesMosaic(s.drawing));
}

export function mosaicSource() {
  if (!libs.shapes || !s.img) return null;
  if (s.mosaicSource && s.mosaicFor === s.img) return s.mosaicSource;
  s.mosaicSource = libs.shapes.buildMosaicSource(s.img, s.img.naturalWidth, s.img.naturalHeight, libs.shapes.mosaicBlockPx(s.dpr));
  s.mosaicFor = s.img;
  return s.mosaicSource;
}

function drawChrome(r) {
  ctx.save();
  ctx.strokeStyle = ACCENT;
  ctx.lineWidth = 2 * s.dpr;
  ctx.strokeRect(r.x, r.y, r.w, r.h);
  const lw = 100 * s.dpr;
  const lh = 22 * s.dpr;
  const ly = r.y >= lh ? r.y - lh : r.y;
  ctx.fillStyle = LABEL_FILL;
  ctx.fillRect(r.x, ly, lw, lh);
  ctx.fillStyle = '#fff';
  ctx.font = `${12 * s.dpr}px sans-serif`;
  ctx.textBaseline = 'alphabetic';
  ctx.fillText(`${Math.round(r.w / s.dpr)} x ${Math.round(r.h / s.dpr)}`, r.x + 6 * s.dpr, ly + lh - 7 * s.dpr);
  ctx.restore();
}

export function drawFrame() {
  const r = shownRect();
  const show = r && r.w > 2 && r.h > 2;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (!s.img) {
    ctx.fillStyle = DIM;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    if (show) {
      ctx.clearRect(r.x, r.y, r.w, r.h);
      drawChrome(r);
    }
    return;
  }
  ctx.drawImage(s.img, 0, 0);
  ctx.fillStyle = DIM;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!show) return;
  ctx.drawImage(s.img, r.x, r.y, r.w, r.h, r.x, r.y, r.w, r.h);
  if (s.editRect && libs.shapes) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(r.x, r.y, r.w, r.h);
    ctx.clip();
    const options = needsMosaic() ? { mosaicSource: mosaicSource() } : {};
    for (const sh of s.shapes) libs.shapes.drawShape(ctx, sh, s.dpr, options);
    if (s.drawing) libs.shapes.drawShape(ctx, s.drawing, s.dpr, options);
    ctx.restore();
  }
  drawChrome(r);
}
