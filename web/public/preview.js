// The clip preview page: one clip from get_preview_clip as a text to edit, a picture to annotate
// (zoom and pan, arrows, boxes, ellipses, lines, text), or a video to play; Save writes back into
// the clip, Save As to a file, Copy and Paste use the stored clip, Escape closes the window.
import { applyDom, initI18n, t } from './i18n.js';
import { initZoomPan } from './zoom-pan.js';
import { attachImageTextLayers } from './image-text-host.js';
import { THEME_KEY, applyTheme, loadOptional } from './page-setup.js';
import { resolveTools } from './editor-shapes.js';
import { attachAnnotationInput, fillToolButtons, paintShapes } from './annotation-input.js';
import { PREVIEW_DRAW_STYLE, PREVIEW_TEXT_SIZE, PREVIEW_TOOLS, isCommittableDrag } from './preview-shapes.js';
import {
  badgeKey, blobUrlOf, canvasPngBase64, characterCount, chooseMode, fileNameOf, recordingSource, videoStatus,
} from './preview-logic.js';

const TAG = 'preview';

function bridge() {
  const api = window.__NIMBREL__;
  return api && api.core && typeof api.core.invoke === 'function' ? api : null;
}
const invoke = (command, args = {}) => {
  const api = bridge();
  return api ? api.core.invoke(command, args) : Promise.reject('the page bridge is not available');
};
const assetUrl = (path) => {
  const api = bridge();
  return api && api.core.convertFileSrc ? api.core.convertFileSrc(path) : path;
};
const logger = () => window.nbLogger;
const log = (level, message) => {
  const l = logger();
  if (l && typeof l[level] === 'function') l[level](TAG, message);
};
const errorText = (e) => (e instanceof Error ? e.message : String(e));



export async function startPreviewPage() {
  const $ = (id) => document.getElementById(id);
  const el = {
    badge: $('badge'), source: $('source'), copy: $('btn-copy'), paste: $('btn-paste'), saveAs: $('btn-save-as'),
    save: $('btn-save'), saveLabel: $('save-label'), text: $('text-area'), video: $('video'), editor: $('image-editor'),
    area: $('canvas-area'), canvas: $('canvas'), entry: $('text-entry'), tools: $('tools'), status: $('status'), zoom: $('zoom-label'),
    color: $('color'), width: $('width'), undo: $('btn-undo'), fit: $('btn-fit'), ocr: $('btn-ocr'), translate: $('btn-translate'),
  };
  const ctx = el.canvas.getContext('2d');
  const state = {
    clip: null, mode: 'text', isEdited: false, bgImage: null, mosaicCache: {}, imageToken: 0, imageAsset: null, statusTimer: null, textLayers: null,
  };

  fillToolButtons(el.tools, resolveTools(PREVIEW_TOOLS), 'preview');
  await initI18n();
  applyDom(document);
  applyTheme();
  window.addEventListener('storage', (e) => {
    if (e.key === THEME_KEY) applyTheme();
  });

  const setStatus = (text) => {
    el.status.textContent = text || '';
  };
  const dimensions = () =>
    state.bgImage ? t('preview.status.imageDimensions', { width: el.canvas.width, height: el.canvas.height }) : '';
  const textOpen = () => !el.entry.classList.contains('hidden');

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
  const markEdited = () => {
    state.isEdited = true;
    el.save.disabled = false;
  };

  // --- image mode ---
  async function loadImageEditor(id) {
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

  // Text recognition is loaded on demand; without it its buttons go.
  const ocrModule = await loadOptional('ocr-layer.js');
  let ocrOk = false;
  try {
    ocrOk = Boolean(ocrModule) && Boolean(await invoke('ocr_available'));
  } catch {
    log('info', 'ocr_available invoke failed');
  }
  if (ocrOk) {
    const translateModule = await loadOptional('translate-layer.js');
    if (!translateModule) el.translate.remove();
    state.textLayers = attachImageTextLayers({
      ocrModule, translateModule, invoke, t, canvas: el.canvas, area: el.area, layerEl: document.getElementById('ocr-layer'),
      ocrButton: el.ocr, translateButton: translateModule ? el.translate : null, getImage: () => state.bgImage,
      onStatus: (message) => setStatus(message || dimensions()),
      redraw: () => {
        if (state.textLayers?.translationVisible) markEdited();
        redraw();
      },
      log,
      panFromLayer: (e) => zp.handleMouseDown(e, { freePan: false }),
    });
    if (state.bgImage && state.imageAsset) state.textLayers.setImage(state.imageAsset);
  } else {
    for (const n of document.querySelectorAll('.ocr-only')) n.remove();
  }

  // --- buttons ---
  function flashSaved(text, ms) {
    el.save.classList.add('saved');
    el.saveLabel.textContent = `\u2713 ${t('common.saved')}`;
    if (text) setStatus(text);
    clearTimeout(state.statusTimer);
    state.statusTimer = setTimeout(() => {
      el.save.classList.remove('saved');
      el.saveLabel.textContent = t('common.save');
      if (state.mode === 'image') setStatus(dimensions());
      else if (state.mode === 'text') setStatus(countLine(el.text.value));
    }, ms);
  }
  const countLine = (text) => (characterCount(text) ? t('preview.status.characters', { count: characterCount(text) }) : '');
  const exportCanvas = () => {
    commitText();
    return canvasPngBase64(el.canvas);
  };

  el.save.addEventListener('click', async () => {
    if (!state.clip) return;
    if (state.mode === 'image') {
      if (!state.isEdited) return;
      try {
        await invoke('update_clip_image_data', { id: state.clip.id, data: exportCanvas() });
        state.isEdited = false;
        flashSaved(t('preview.status.imageSaved'), 1500);
      } catch (e) {
        log('error', `image save failed: ${errorText(e)}`);
        setStatus(t('preview.status.saveFailed', { error: errorText(e) }));
      }
    } else if (state.mode === 'text') {
      if (!state.isEdited) return;
      const text = el.text.value;
      try {
        await invoke('update_clip_text', { id: state.clip.id, text });
        state.isEdited = false;
        el.save.disabled = true;
        flashSaved('', 1500);
      } catch (e) {
        log('error', `text save failed: ${errorText(e)}`);
        setStatus(t('preview.status.saveFailed', { error: errorText(e) }));
      }
    }
  });
  el.saveAs.addEventListener('click', async () => {
    try {
      let saved = null;
      if (state.mode === 'image') {
        saved = await invoke('save_image_to_disk', { data: exportCanvas(), defaultName: window.nbSaveNames.imageSaveName() });
      } else if (state.mode === 'video') {
        saved = await invoke('save_video_to_disk', {
          sourcePath: state.videoPath, defaultName: window.nbSaveNames.videoSaveName(state.videoPath),
        });
      }
      if (saved === null || saved === undefined) return;
      flashSaved(t('common.savedToPath', { path: saved }), 1800);
    } catch (e) {
      log('error', `save-as failed: ${errorText(e)}`);
      setStatus(t('preview.status.saveFailed', { error: errorText(e) }));
    }
  });
  el.copy.addEventListener('click', async () => {
    if (!state.clip) return;
    log('info', `copy clicked id=${state.clip.id} mode=${state.mode}`);
    try {
      if (state.mode === 'image') await invoke('copy_screenshot_to_clipboard', { data: exportCanvas() });
      else await invoke('copy_clip', { id: state.clip.id });
      setStatus(t('common.copied'));
      setTimeout(() => {
        if (state.mode === 'image') setStatus(dimensions());
        else if (state.mode === 'video') setStatus(fileNameOf(state.videoPath));
        else setStatus(countLine(el.text.value));
      }, 1500);
    } catch (e) {
      if (state.mode === 'image') log('error', `copy image failed: ${errorText(e)}`);
      setStatus(t('preview.status.copyFailed', { error: errorText(e) }));
    }
  });
  el.paste.addEventListener('click', () => {
    if (state.clip) invoke('paste_clip', { id: state.clip.id });
  });
  el.text.addEventListener('input', () => {
    markEdited();
    setStatus(countLine(el.text.value));
  });

  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !textOpen()) {
      invoke('close_preview_window').catch(() => {
        try {
          window.__NIMBREL__?.window?.close?.('preview');
        } catch {
          /* nothing more to try */
        }
      });
    }
  });

  // --- render ---
  let clip;
  try {
    clip = await invoke('get_preview_clip');
  } catch (e) {
    setStatus(t('preview.status.loadFailed'));
    return;
  }
  state.clip = clip;
  const key = badgeKey(clip.content_type);
  el.badge.textContent = key ? t(key) : String(clip.content_type);
  el.source.textContent = clip.source_app || '';
  state.mode = chooseMode(clip);
  if (state.mode === 'video') {
    state.videoPath = String(clip.text_content).trim();
    el.badge.textContent = t('preview.type.video');
    el.saveAs.classList.remove('hidden');
    el.video.classList.remove('hidden');
    setStatus(fileNameOf(state.videoPath));
    el.video.addEventListener('loadedmetadata', () => setStatus(videoStatus(el.video.duration, state.videoPath)));
    // The clip's file streams from the program's loopback server, read in parts as it plays, so
    // a video of any length plays; without that server it is read whole (up to a limit).
    let stream = null;
    try {
      stream = await invoke('get_preview_video_url');
    } catch (e) {
      log('warn', `video stream refused: ${errorText(e)}`);
    }
    let source = null;
    try {
      source = await recordingSource({ url: stream, path: state.videoPath },
        async (path) => blobUrlOf(await fetch(assetUrl(path))));
    } catch (e) {
      log('error', `video read failed: ${errorText(e)}`);
    }
    if (source) {
      el.video.addEventListener('error', () => setStatus(t('preview.status.videoLoadError')));
      if (source.crossOrigin) el.video.crossOrigin = source.crossOrigin;
      el.video.src = source.src;
    } else {
      setStatus(t('preview.status.videoLoadError'));
    }
  } else if (state.mode === 'image') {
    el.saveAs.classList.remove('hidden');
    el.save.disabled = false;
    el.editor.classList.remove('hidden');
    await loadImageEditor(clip.id);
  } else {
    el.text.classList.remove('hidden');
    el.text.value = clip.text_content ?? '';
    setStatus(countLine(el.text.value));
    el.text.focus();
  }
  document.documentElement.dataset.previewMode = state.mode;
}
