// The screenshot editor page: the current screenshot on a canvas to annotate, zoom and pan; Save
// writes it back into its clip or, for a fresh capture, to a file picked in the save dialog; Copy
// puts it on the clipboard and closes the window, as does a double-click on the picture.
import { applyDom, initI18n, t } from './i18n.js';
import { initZoomPan } from './zoom-pan.js';
import { THEME_KEY, applyTheme, loadOptional } from './page-setup.js';
import {
  DEFAULT_DRAW_COLOR, DEFAULT_DRAW_WIDTH, DEFAULT_FONT_SIZE, DRAW_WIDTH_MAX, DRAW_WIDTH_MIN, EDITOR_FONT_SIZES, resolveTools,
} from './editor-shapes.js';
import { attachAnnotationInput, fillToolButtons, paintShapes } from './annotation-input.js';
import { EDITOR_TOOLS, downsampleSize, quickCopyAllowed } from './editor-logic.js';
import { canvasPngBase64 } from './preview-logic.js';
import { attachImageTextLayers } from './image-text-host.js';

const TAG = 'screenshot-editor';

const api = () => {
  const b = window.__NIMBREL__;
  return b && b.core && typeof b.core.invoke === 'function' ? b : null;
};
const invoke = (command, args = {}) => (api() ? api().core.invoke(command, args) : Promise.reject('the page bridge is not available'));
const log = (level, message) => window.nbLogger?.[level]?.(TAG, message);
const errorText = (e) => (e instanceof Error ? `${e.name}: ${e.message}` : String(e));

function waitForBridge() {
  return new Promise((resolve) => {
    const started = Date.now();
    const look = () => {
      if (api()) resolve(true);
      else if (Date.now() - started >= 3000) resolve(false);
      else setTimeout(look, 50);
    };
    look();
  });
}



export async function startEditorPage() {
  const $ = (id) => document.getElementById(id);
  const el = {
    area: $('canvas-area'), canvas: $('canvas'), entry: $('text-entry'), tools: $('tools'), zoom: $('zoom-label'), color: $('color'),
    width: $('width'), widthLabel: $('width-label'), font: $('font-size'), undo: $('btn-undo'), fit: $('btn-fit'),
    save: $('btn-save'), saveLabel: $('save-label'), copy: $('btn-copy'), saveToast: $('save-toast'),
    savePath: $('save-path'), reveal: $('btn-reveal'), copyToast: $('copy-toast'), ocr: $('btn-ocr'),
    translate: $('btn-translate'),
  };
  const ctx = el.canvas.getContext('2d');
  const state = {
    bgImage: null, mosaicCache: {}, lastSavedPath: null, closing: false, saveTimer: null, toastTimer: null, buttonTimer: null,
    textLayers: null, imageUrl: null,
  };

  fillToolButtons(el.tools, resolveTools(EDITOR_TOOLS), 'screenshotEditor');
  await initI18n();
  for (const size of EDITOR_FONT_SIZES) {
    const o = document.createElement('option');
    o.value = String(size);
    o.textContent = String(size);
    if (size === DEFAULT_FONT_SIZE) o.selected = true;
    el.font.append(o);
  }
  el.color.value = DEFAULT_DRAW_COLOR;
  el.width.min = String(DRAW_WIDTH_MIN);
  el.width.max = String(DRAW_WIDTH_MAX);
  el.width.value = String(DEFAULT_DRAW_WIDTH);
  el.widthLabel.textContent = `${DEFAULT_DRAW_WIDTH}px`;
  applyDom(document);
  applyTheme();
  window.addEventListener('storage', (e) => {
    if (e.key === THEME_KEY) applyTheme();
  });
  await waitForBridge();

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
  el.width.addEventListener('input', () => {
    el.widthLabel.textContent = `${el.width.value}px`;
  });
  el.fit.addEventListener('click', () => {
    commitText();
    zp.resetView();
  });

  // Text recognition and translation: optional page scripts and a native check.
  const ocrModule = await loadOptional('ocr-layer.js');
  let ocrOk = false;
  try {
    ocrOk = Boolean(ocrModule) && Boolean(await invoke('ocr_available'));
  } catch {
    log('warn', 'ocr_available invoke failed');
  }
  if (!ocrOk) for (const n of document.querySelectorAll('.ocr-only')) n.remove();
  if (ocrOk) {
    const translateModule = await loadOptional('translate-layer.js');
    if (!translateModule) el.translate.remove();
    state.textLayers = attachImageTextLayers({
      ocrModule, translateModule, invoke, t, canvas: el.canvas, area: el.area, layerEl: $('ocr-layer'), ocrButton: el.ocr,
      translateButton: translateModule ? el.translate : null, getImage: () => state.bgImage,
      onStatus: (message, kind) => {
        if (!message) el.copyToast.classList.add('hidden');
        else copyToast(message, kind === 'error', kind === 'progress' ? 0 : 2500);
      },
      redraw: () => redraw(),
      log,
      panFromLayer: (e) => zp.handleMouseDown(e, { freePan: false }),
    });
    if (state.bgImage && state.imageUrl) state.textLayers.setImage(state.imageUrl);
  }

  const exportData = () => {
    commitText();
    return canvasPngBase64(el.canvas);
  };
  function buttonState(ok) {
    clearTimeout(state.buttonTimer);
    el.save.classList.toggle('saved', ok);
    el.save.classList.toggle('failed', !ok);
    el.saveLabel.textContent = ok ? `\u2713 ${t('screenshotEditor.status.saved')}` : `\u2715 ${t('screenshotEditor.status.failed')}`;
    state.buttonTimer = setTimeout(() => {
      el.save.classList.remove('saved', 'failed');
      el.saveLabel.textContent = t('common.save');
    }, 2000);
  }
  function copyToast(text, error, ms) {
    clearTimeout(state.toastTimer);
    el.copyToast.textContent = text;
    el.copyToast.classList.toggle('error', error);
    el.copyToast.classList.remove('hidden');
    if (ms) state.toastTimer = setTimeout(() => el.copyToast.classList.add('hidden'), ms);
  }

  el.save.addEventListener('click', async () => {
    try {
      const data = exportData();
      const clipId = await invoke('save_edited_image', { data });
      if (clipId === null || clipId === undefined) {
        const path = await invoke('save_image_to_disk', { data, defaultName: window.nbSaveNames.imageSaveName() });
        if (path === null || path === undefined) return;
        state.lastSavedPath = path;
        el.savePath.textContent = path;
        el.saveToast.classList.remove('hidden');
        clearTimeout(state.saveTimer);
        state.saveTimer = setTimeout(() => el.saveToast.classList.add('hidden'), 6000);
        invoke('track_event', { eventName: 'screenshot_saved' }).catch(() => {});
      }
      buttonState(true);
    } catch (e) {
      log('error', `save failed: ${errorText(e)}`);
      buttonState(false);
    }
  });
  el.reveal.addEventListener('click', () => {
    if (state.lastSavedPath) invoke('reveal_in_finder', { path: state.lastSavedPath }).catch(() => {});
  });
  el.copy.addEventListener('click', async () => {
    try {
      await invoke('copy_screenshot_to_clipboard', { data: exportData() });
      await invoke('close_editor');
    } catch (e) {
      console.error('copy failed', e);
    }
  });
  el.area.addEventListener(
    'dblclick',
    async (e) => {
      const ocr = state.textLayers?.ocr;
      if (!quickCopyAllowed({ toolArmed: Boolean(input.tool), drawing: input.drawing, ocrShown: Boolean(ocr?.active), ocrLoading: Boolean(ocr?.loading) })) return;
      e.stopPropagation();
      if (state.closing) return;
      state.closing = true;
      try {
        await invoke('copy_screenshot_to_clipboard', { data: exportData() });
        copyToast(t('screenshotEditor.status.copied'), false, 0);
        setTimeout(() => {
          invoke('close_editor').catch(() => {
            el.copyToast.classList.add('hidden');
            state.closing = false;
          });
        }, 1000);
      } catch (err) {
        state.closing = false;
        log('error', `dblclick copy failed: ${errorText(err)}`);
        copyToast(t('screenshotEditor.status.failed'), true, 1500);
      }
    },
    true,
  );

  // The picture: the current screenshot through the asset protocol, reduced above the cap.
  let path;
  try {
    path = await invoke('get_screenshot_path');
  } catch (e) {
    log('error', `failed to load screenshot path: ${errorText(e)}`);
    return;
  }
  const url = api()?.core.convertFileSrc ? api().core.convertFileSrc(path) : path;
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
