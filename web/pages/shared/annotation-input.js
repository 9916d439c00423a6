// The pointer, text box, toolbar and undo wiring of the annotation tools on an image canvas, shared
// by the screenshot editor and the clip preview. A page lists its tools by name; what a press,
// move and release make follows the tool's input kind in the registry (editor-shapes.js), so a
// new tool needs its entry and its name in a page's list, nothing here. The page keeps its
// picture, its zoom and pan, and what it draws under the shapes.
import {
  TEXT_OVERLAY_OFFSET_X, TEXT_OVERLAY_OFFSET_Y, annotationTool, buildMosaicSource, buildTextShape, drawShape,
  isCommittableDrag, isCommittablePath, mosaicBlockPx, popUndo, resolveTools,
} from '/editor-shapes.js';

// The input kinds the wiring turns into shapes.
export const INPUT_KINDS = Object.freeze(['drag', 'path', 'text']);

// One toolbar button per tool, in the page's order; the title comes from the page's locale section.
export function fillToolButtons(container, tools, labelSection, doc = globalThis.document) {
  for (const entry of tools) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'tool';
    b.dataset.tool = entry.name;
    b.setAttribute('data-i18n-attr', `title:${labelSection}.${entry.labelKey}`);
    b.textContent = entry.glyph;
    container.append(b);
  }
}

// The shape a stroke in progress or just ended makes: null when the tool takes no stroke.
export function strokeShape(entry, pen, start, end, points) {
  if (entry.input === 'path') return { tool: entry.name, ...pen, points };
  if (entry.input === 'drag') return { tool: entry.name, ...pen, x1: start.x, y1: start.y, x2: end.x, y2: end.y };
  return null;
}

// Whether an ended stroke is kept: a path by its length in screen pixels (scale: image pixels per
// screen pixel), a drag by the page's rule.
export function strokeCommits(entry, shape, scale, dragCommits = isCommittableDrag) {
  if (entry.input === 'path') return isCommittablePath(shape.points, scale);
  if (entry.input === 'drag') return dragCommits(shape.x1, shape.y1, shape.x2, shape.y2);
  return false;
}

// Paints the shapes; a tool that draws from the pixelated picture gets one, made once per picture
// from `picture` at the first such shape (cache: { picture, source }, kept by the caller).
export function paintShapes(ctx, shapes, scale, { picture, width, height, cache, style = {} }) {
  if (cache.picture !== picture) {
    cache.picture = picture;
    cache.source = null;
  }
  if (!cache.source && picture && shapes.some((s) => annotationTool(s.tool)?.usesMosaicSource)) {
    cache.source = buildMosaicSource(picture, width, height, mosaicBlockPx(scale));
  }
  const options = cache.source ? { ...style, mosaicSource: cache.source } : style;
  for (const s of shapes) drawShape(ctx, s, scale, options);
}

// options:
//   toolNames      the page's tools, by name
//   toolbar        the element the tool buttons go in (filled with fillToolButtons beforehand)
//   canvas, area   the picture's canvas and the element around it; entry: the text box
//   color, width   the colour and width inputs; undoButton
//   zoomPan        the page's zoom and pan (initZoomPan)
//   textSize()     the CSS font size of a new text
//   dragCommits    the page's rule for keeping a drag (x1, y1, x2, y2), else the shared one
//   undoByKey()    whether Ctrl+Z undoes now
//   onToolChange(tool), onEdit(): a tool armed or put down; a shape added or taken back
//   redraw(extra)  the page paints its picture and the shapes, with extra (a stroke in progress)
export function attachAnnotationInput(options) {
  const {
    toolNames, toolbar, canvas, area, entry, color, width, undoButton, zoomPan: zp, textSize,
    dragCommits = isCommittableDrag, undoByKey = () => true, onToolChange = () => {}, onEdit = () => {}, redraw,
  } = options;
  const tools = new Map(resolveTools(toolNames).map((t) => [t.name, t]));
  const state = { shapes: [], tool: null, stroke: null, pendingTextPos: null };

  const pen = () => ({ color: color.value, width: Number(width.value) });
  const textOpen = () => !entry.classList.contains('hidden');
  // Image pixels per screen pixel at the current zoom.
  const shownScale = () => {
    const shown = canvas.getBoundingClientRect().width;
    return shown ? canvas.width / shown : 1;
  };
  const point = (e) => {
    const r = canvas.getBoundingClientRect();
    return { x: ((e.clientX - r.left) * canvas.width) / r.width, y: ((e.clientY - r.top) * canvas.height) / r.height };
  };

  function closeText() {
    entry.classList.add('hidden');
    entry.value = '';
    state.pendingTextPos = null;
  }
  function commitText() {
    if (!textOpen()) return;
    const shape = buildTextShape({
      pendingPos: state.pendingTextPos, text: entry.value, ...pen(), cssFontSize: textSize(), zoom: zp.zoom,
    });
    if (shape) {
      state.shapes.push(shape);
      onEdit();
    }
    closeText();
    redraw();
  }
  function openText(p) {
    const r = canvas.getBoundingClientRect();
    const box = area.getBoundingClientRect();
    entry.style.left = `${r.left - box.left + (p.x * r.width) / canvas.width - TEXT_OVERLAY_OFFSET_X}px`;
    entry.style.top = `${r.top - box.top + (p.y * r.height) / canvas.height - TEXT_OVERLAY_OFFSET_Y}px`;
    entry.style.color = color.value;
    entry.style.fontSize = `${textSize()}px`;
    state.pendingTextPos = p;
    entry.value = '';
    entry.classList.remove('hidden');
    setTimeout(() => entry.focus(), 0);
  }

  canvas.addEventListener('mousedown', (e) => {
    if (zp.handleMouseDown(e)) return;
    const tool = tools.get(state.tool);
    if (!tool || e.button !== 0) return;
    const p = point(e);
    commitText();
    if (tool.input === 'text') {
      openText(p);
      e.preventDefault();
      return;
    }
    state.stroke = { tool, start: p, points: tool.input === 'path' ? [p] : null };
  });
  window.addEventListener('mousemove', (e) => {
    if (zp.handleMouseMove(e)) return;
    if (!state.stroke) return;
    const p = point(e);
    const { tool, start, points } = state.stroke;
    if (points) points.push(p);
    redraw(strokeShape(tool, pen(), start, p, points));
  });
  window.addEventListener('mouseup', (e) => {
    if (zp.handleMouseUp(e)) return;
    if (!state.stroke) return;
    const { tool, start, points } = state.stroke;
    state.stroke = null;
    const p = point(e);
    if (points) points.push(p);
    const shape = strokeShape(tool, pen(), start, p, points);
    if (strokeCommits(tool, shape, shownScale(), dragCommits)) {
      state.shapes.push(shape);
      onEdit();
    }
    redraw();
  });
  entry.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      commitText();
    } else if (e.key === 'Escape') {
      // The text goes, the window stays.
      e.preventDefault();
      e.stopPropagation();
      closeText();
    }
  });

  const buttons = [...toolbar.querySelectorAll('.tool[data-tool]')];
  for (const b of buttons) {
    b.addEventListener('click', () => {
      commitText();
      state.tool = state.tool === b.dataset.tool ? null : b.dataset.tool;
      onToolChange(state.tool);
      for (const o of buttons) o.classList.toggle('active', o.dataset.tool === state.tool);
      zp.freePan = !state.tool;
      canvas.style.cursor = state.tool ? 'crosshair' : 'default';
    });
  }

  function undo() {
    const rest = popUndo(state.shapes);
    if (!rest) return;
    state.shapes = rest;
    onEdit();
    redraw();
  }
  undoButton.addEventListener('click', undo);
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z' && undoByKey()) {
      e.preventDefault();
      undo();
    }
  });

  return {
    get shapes() { return state.shapes; },
    get tool() { return state.tool; },
    get drawing() { return state.stroke !== null; },
    textOpen,
    commitText,
    closeText,
    undo,
  };
}
