// Drawing of the clip preview's annotation shapes (arrow, rectangle, circle, line, text), in
// canvas pixels of the picture. k is canvas pixels per screen pixel at zoom 1, so that widths
// and text keep their on-screen size whatever the picture's size.

export const MIN_DRAG = 3;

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
