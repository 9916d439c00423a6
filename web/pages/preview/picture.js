// A picture clip on the preview's canvas: zoom and pan, the annotation tools, and the drawing of
// the picture, a shown translation and the shapes. load(id) shows the clip's picture.
import { t } from '/i18n.js';
import { initZoomPan } from '/zoom-pan.js';
import { assetUrl, invoke } from '../shared/bridge.js';
import { attachAnnotationInput, paintShapes } from '../shared/annotation-input.js';
import { canvasPngBase64 } from '../shared/preview-logic.js';
import { PREVIEW_DRAW_STYLE, PREVIEW_TEXT_SIZE, PREVIEW_TOOLS, isCommittableDrag } from './shapes.js';

export function startPicture({ el, state, log, setStatus, dimensions, textOpen, markEdited }) {
  const ctx = el.canvas.getContext('2d');
  let input = null;
  const commitText = () => input?.commitText();
  const zp = initZoomPan(el.canvas, el.area, { commitText, getDefaultCursor: () => (input?.tool ? 'crosshair' : 'default'), invoke });
  zp.isTextInputActive = () => state.mode !== 'image' || textOpen() || document.activeElement === el.text;
  zp.isDrawing = () => Boolean(input?.drawing);
  zp.freePan = true;
  zp.onTransform = () => {
    if (el.canvas.width) el.zoom.textContent = `${Math.round((el.canvas.getBoundingClientRect().width / el.canvas.width) * 100)}%`;
    state.textLayers?.syncTransform();
  };

  // Canvas pixels per screen pixel at zoom 1.
  const baseScale = () => {
    const shown = el.canvas.getBoundingClientRect().width;
    return shown ? (el.canvas.width / shown) * zp.zoom : 1;
  };
  function redraw(extra) {
    ctx.clearRect(0, 0, el.canvas.width, el.canvas.height);
    if (state.bgImage) ctx.drawImage(state.bgImage, 0, 0);
    // A shown translation is part of the picture that is copied and saved.
    state.textLayers?.drawInto(ctx);
    const shapes = input ? input.shapes : [];
    paintShapes(ctx, extra ? [...shapes, extra] : shapes, baseScale(), {
      picture: state.bgImage, width: el.canvas.width, height: el.canvas.height, cache: state.mosaicCache,
      style: PREVIEW_DRAW_STYLE,
    });
  }

  async function load(id) {
    state.imageToken += 1;
    const token = state.imageToken;
    let path;
    try {
      path = await invoke('get_clip_image_path', { id });
    } catch (e) {
      log('error', `get_clip_image_path failed for clip ${id}`);
      setStatus(t('preview.status.loadFailed'));
      return;
    }
    const url = assetUrl(path);
    state.imageAsset = url;
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      if (token !== state.imageToken) return;
      state.bgImage = img;
      state.textLayers?.setImage(url);
      el.canvas.width = img.naturalWidth;
      el.canvas.height = img.naturalHeight;
      zp.resetView();
      redraw();
      setStatus(dimensions());
      requestAnimationFrame(() => zp.onTransform());
      document.documentElement.dataset.previewReady = 'image';
    };
    img.onerror = (ev) => {
      log('error', `image load failed for clip ${id} url=${url} event=${ev.type}`);
      setStatus(t('preview.status.loadFailed'));
    };
    img.src = url;
  }

  input = attachAnnotationInput({
    toolNames: PREVIEW_TOOLS, toolbar: el.tools, canvas: el.canvas, area: el.area, entry: el.entry, color: el.color,
    width: el.width, undoButton: el.undo, zoomPan: zp, textSize: () => PREVIEW_TEXT_SIZE,
    dragCommits: isCommittableDrag,
    undoByKey: () => state.mode === 'image' && !textOpen(),
    onToolChange: (tool) => {
      if (tool && state.textLayers?.ocr.active) state.textLayers.ocr.deactivate(el.ocr);
    },
    onEdit: markEdited,
    redraw,
  });
  el.fit.addEventListener('click', () => {
    commitText();
    zp.resetView();
  });

  return {
    zoomPan: zp,
    redraw,
    load,
    // The picture with its shapes, as Base64 PNG; a text being typed is committed first.
    exportCanvas() {
      commitText();
      return canvasPngBase64(el.canvas);
    },
  };
}
