// The screenshot on the editor's canvas: zoom and pan, the annotation tools, and the drawing of
// the picture, a shown translation and the shapes. load() shows the current screenshot, reduced
// above the pixel cap.
import { initZoomPan } from '/zoom-pan.js';
import { assetUrl, invoke } from '../shared/bridge.js';
import { attachAnnotationInput, paintShapes } from '../shared/annotation-input.js';
import { canvasPngBase64 } from '../shared/preview-logic.js';
import { EDITOR_TOOLS, downsampleSize } from './logic.js';

export const errorText = (e) => (e instanceof Error ? `${e.name}: ${e.message}` : String(e));

export function startPicture({ el, state, log }) {
  const ctx = el.canvas.getContext('2d');
  let input = null;
  const commitText = () => input?.commitText();
  const zp = initZoomPan(el.canvas, el.area, {
    commitText,
    getDefaultCursor: () => (input?.tool ? 'crosshair' : 'default'),
    invoke,
  });
  zp.isTextInputActive = () => !el.entry.classList.contains('hidden');
  zp.isDrawing = () => Boolean(input?.drawing);
  zp.freePan = true;
  zp.onTransform = () => {
    if (state.bgImage && el.canvas.width) {
      el.zoom.textContent = `${Math.round((el.canvas.getBoundingClientRect().width / el.canvas.width) * 100)}%`;
    }
    state.textLayers?.syncTransform();
  };
  const getScale = () => {
    const shown = el.canvas.getBoundingClientRect().width;
    return shown ? el.canvas.width / shown : 1;
  };

  function redraw(extra) {
    if (!state.bgImage) return;
    ctx.clearRect(0, 0, el.canvas.width, el.canvas.height);
    ctx.drawImage(state.bgImage, 0, 0);
    // A shown translation is part of the picture that is copied and saved.
    state.textLayers?.drawInto(ctx);
    // Image pixels per CSS pixel at zoom 1: widths and text keep their on-screen size.
    const k = getScale() * zp.zoom;
    const shapes = input ? input.shapes : [];
    paintShapes(ctx, extra ? [...shapes, extra] : shapes, k, {
      picture: state.bgImage, width: el.canvas.width, height: el.canvas.height, cache: state.mosaicCache,
    });
  }

  input = attachAnnotationInput({
    toolNames: EDITOR_TOOLS, toolbar: el.tools, canvas: el.canvas, area: el.area, entry: el.entry, color: el.color,
    width: el.width, undoButton: el.undo, zoomPan: zp, textSize: () => Number(el.font.value),
    onToolChange: (tool) => {
      if (tool && state.textLayers?.ocr.active) state.textLayers.ocr.deactivate(el.ocr);
    },
    redraw,
  });
  el.fit.addEventListener('click', () => {
    commitText();
    zp.resetView();
  });

  // The picture: the current screenshot through the asset protocol, reduced above the cap.
  async function load() {
    let path;
    try {
      path = await invoke('get_screenshot_path');
    } catch (e) {
      log('error', `failed to load screenshot path: ${errorText(e)}`);
      return;
    }
    const url = assetUrl(path);
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      const reduced = downsampleSize(img.naturalWidth, img.naturalHeight);
      if (reduced) {
        log('warn', `image ${img.naturalWidth}x${img.naturalHeight} (${img.naturalWidth * img.naturalHeight}px) exceeds cap 16777216; downsampling to ${reduced.width}x${reduced.height}`);
        const small = document.createElement('canvas');
        small.width = reduced.width;
        small.height = reduced.height;
        small.getContext('2d').drawImage(img, 0, 0, reduced.width, reduced.height);
        state.bgImage = small;
      } else {
        state.bgImage = img;
      }
      state.imageUrl = url;
      state.textLayers?.setImage(url);
      el.canvas.width = state.bgImage.width;
      el.canvas.height = state.bgImage.height;
      zp.resetView();
      redraw();
      requestAnimationFrame(() => zp.onTransform());
      document.documentElement.dataset.editorReady = 'true';
    };
    img.onerror = (ev) => log('error', `image load failed: url=${url} path=${path} type=${ev.type}`);
    img.src = url;
  }

  return {
    zoomPan: zp,
    input,
    redraw,
    load,
    // The picture with its shapes, as Base64 PNG; a text being typed is committed first.
    exportData() {
      commitText();
      return canvasPngBase64(el.canvas);
    },
  };
}
