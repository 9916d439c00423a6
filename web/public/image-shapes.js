// Drawing of the annotation shapes of the clip preview (arrow, rectangle, circle, line, text) and
// of the screenshot editor, which adds brush and mosaic. The editor's copy of the shapes stands in
// for the screenshot overlay's shared shapes module (editor-shapes.js) until that lands. Shapes are in
// canvas pixels of the picture. k is canvas pixels per screen pixel at zoom 1, so that widths
// and text keep their on-screen size whatever the picture's size.

export const MIN_DRAG = 3;

// A pixelated copy of the picture in blocks of the size, for the mosaic tool.
export function pixelated(image, width, height, block) {
  const small = document.createElement('canvas');
  small.width = Math.max(1, Math.ceil(width / block));
  small.height = Math.max(1, Math.ceil(height / block));
  small.getContext('2d').drawImage(image, 0, 0, small.width, small.height);
  const out = document.createElement('canvas');
  out.width = width;
  out.height = height;
  const ctx = out.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(small, 0, 0, width, height);
  return out;
}

// A brush or mosaic stroke is kept when it moved more than 3 screen pixels in all.
export function isCommittablePath(points, scale) {
  if (!points || points.length < 2) return false;
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  return (Math.max(...xs) - Math.min(...xs)) / scale > MIN_DRAG || (Math.max(...ys) - Math.min(...ys)) / scale > MIN_DRAG;
}

// A drag adds a shape only when it moved more than 3 canvas pixels in x or in y.
export function isCommittableDrag(x1, y1, x2, y2) {
  return Math.abs(x2 - x1) > MIN_DRAG || Math.abs(y2 - y1) > MIN_DRAG;
}

export function drawShape(ctx, s, k) {
  ctx.save();
  ctx.strokeStyle = s.color;
  ctx.fillStyle = s.color;
  ctx.lineWidth = (s.width || 3) * k;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  switch (s.tool) {
    case 'rect':
      ctx.strokeRect(Math.min(s.x1, s.x2), Math.min(s.y1, s.y2), Math.abs(s.x2 - s.x1), Math.abs(s.y2 - s.y1));
      break;
    case 'circle': {
      const rx = Math.abs(s.x2 - s.x1) / 2;
      const ry = Math.abs(s.y2 - s.y1) / 2;
      ctx.beginPath();
      ctx.ellipse(Math.min(s.x1, s.x2) + rx, Math.min(s.y1, s.y2) + ry, rx, ry, 0, 0, Math.PI * 2);
      ctx.stroke();
      break;
    }
    case 'line':
      ctx.beginPath();
      ctx.moveTo(s.x1, s.y1);
      ctx.lineTo(s.x2, s.y2);
      ctx.stroke();
      break;
    case 'arrow': {
      ctx.beginPath();
      ctx.moveTo(s.x1, s.y1);
      ctx.lineTo(s.x2, s.y2);
      ctx.stroke();
      const back = Math.atan2(s.y1 - s.y2, s.x1 - s.x2);
      const side = 12 * k;
      ctx.beginPath();
      ctx.moveTo(s.x2, s.y2);
      ctx.lineTo(s.x2 + side * Math.cos(back + 0.4), s.y2 + side * Math.sin(back + 0.4));
      ctx.lineTo(s.x2 + side * Math.cos(back - 0.4), s.y2 + side * Math.sin(back - 0.4));
      ctx.closePath();
      ctx.fill();
      break;
    }
    case 'brush': {
      const pts = s.points || [];
      if (pts.length) {
        ctx.beginPath();
        ctx.moveTo(pts[0].x, pts[0].y);
        for (const p of pts.slice(1)) ctx.lineTo(p.x, p.y);
        ctx.stroke();
      }
      break;
    }
    case 'mosaic': {
      // The stroke shows the pixelated copy of the picture under it.
      const pts = s.points || [];
      if (s.source && pts.length) {
        const half = ((s.width || 3) * 4 * k) / 2;
        ctx.beginPath();
        for (const p of pts) ctx.rect(p.x - half, p.y - half, half * 2, half * 2);
        ctx.clip();
        ctx.drawImage(s.source, 0, 0);
      }
      break;
    }
    case 'text':
      ctx.font = `${(s.fontSize || 24) * k}px system-ui, sans-serif`;
      ctx.textBaseline = 'top';
      (s.text || '').split('\n').forEach((line, i) => ctx.fillText(line, s.x1, s.y1 + i * (s.fontSize || 24) * k * 1.2));
      break;
    default:
      break;
  }
  ctx.restore();
}
