// The clip preview's annotation rules where they differ from the shared shape model
// (editor-shapes.js), which draws everything else: the arrow ends in a filled triangle, and a drag
// counts when it moved more than 3 canvas pixels along either axis. Shapes are in canvas pixels of
// the picture; k is canvas pixels per screen pixel at zoom 1.
import { DRAG_COMMIT_MIN_PX, drawShape } from './editor-shapes.js';

export function isCommittableDrag(x1, y1, x2, y2) {
  return Math.abs(x2 - x1) > DRAG_COMMIT_MIN_PX || Math.abs(y2 - y1) > DRAG_COMMIT_MIN_PX;
}

const HEAD_SIDE_PX = 12;
const HEAD_ANGLE = 0.4;

export function drawPreviewShape(ctx, s, k) {
  if (!s || s.tool !== 'arrow') {
    drawShape(ctx, s, k);
    return;
  }
  drawShape(ctx, { ...s, tool: 'line' }, k);
  const back = Math.atan2(s.y1 - s.y2, s.x1 - s.x2);
  const side = HEAD_SIDE_PX * k;
  ctx.save();
  ctx.fillStyle = s.color;
  ctx.beginPath();
  ctx.moveTo(s.x2, s.y2);
  ctx.lineTo(s.x2 + side * Math.cos(back + HEAD_ANGLE), s.y2 + side * Math.sin(back + HEAD_ANGLE));
  ctx.lineTo(s.x2 + side * Math.cos(back - HEAD_ANGLE), s.y2 + side * Math.sin(back - HEAD_ANGLE));
  ctx.closePath();
  ctx.fill();
  ctx.restore();
}
