// The clip preview page: one clip from get_preview_clip as a text to edit, a picture to annotate
// (zoom and pan, arrows, boxes, ellipses, lines, text; picture.js), or a video to play (video.js);
// Save writes back into the clip, Save As to a file, Copy and Paste use the stored clip
// (actions.js), Escape closes the window.
import { applyDom, initI18n, t } from '/i18n.js';
import { resolveTools } from '/editor-shapes.js';
import { invoke, pageLog } from '../shared/bridge.js';
import { THEME_KEY, applyTheme } from '../shared/page-setup.js';
import { fillToolButtons } from '../shared/annotation-input.js';
import { loadImageTextLayers } from '../shared/image-text-host.js';
import { badgeKey, characterCount, chooseMode } from '../shared/preview-logic.js';
import { PREVIEW_TOOLS } from './shapes.js';
import { startPicture } from './picture.js';
import { startActions } from './actions.js';
import { showVideo } from './video.js';

const log = pageLog('preview');

export async function startPreviewPage() {
  const $ = (id) => document.getElementById(id);
  const el = {
    badge: $('badge'), source: $('source'), copy: $('btn-copy'), paste: $('btn-paste'), saveAs: $('btn-save-as'),
    save: $('btn-save'), saveLabel: $('save-label'), text: $('text-area'), video: $('video'), editor: $('image-editor'),
    area: $('canvas-area'), canvas: $('canvas'), entry: $('text-entry'), tools: $('tools'), status: $('status'), zoom: $('zoom-label'),
    color: $('color'), width: $('width'), undo: $('btn-undo'), fit: $('btn-fit'), ocr: $('btn-ocr'), translate: $('btn-translate'),
  };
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
  const countLine = (text) => (characterCount(text) ? t('preview.status.characters', { count: characterCount(text) }) : '');
  const markEdited = () => {
    state.isEdited = true;
    el.save.disabled = false;
  };

  const picture = startPicture({ el, state, log, setStatus, dimensions, textOpen, markEdited });

  // Text recognition is loaded on demand; without it its buttons go.
  state.textLayers = await loadImageTextLayers({
    invoke, log, checkFailedLevel: 'info', t, canvas: el.canvas, area: el.area, layerEl: document.getElementById('ocr-layer'),
    ocrButton: el.ocr, translateButton: el.translate, getImage: () => state.bgImage,
    onStatus: (message) => setStatus(message || dimensions()),
    redraw: () => {
      if (state.textLayers?.translationVisible) markEdited();
      picture.redraw();
    },
    panFromLayer: (e) => picture.zoomPan.handleMouseDown(e, { freePan: false }),
  });
  if (state.textLayers && state.bgImage && state.imageAsset) state.textLayers.setImage(state.imageAsset);

  startActions({ el, state, log, setStatus, dimensions, countLine, markEdited, exportCanvas: picture.exportCanvas });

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
    await showVideo({ el, state, log, setStatus });
  } else if (state.mode === 'image') {
    el.saveAs.classList.remove('hidden');
    el.save.disabled = false;
    el.editor.classList.remove('hidden');
    await picture.load(clip.id);
  } else {
    el.text.classList.remove('hidden');
    el.text.value = clip.text_content ?? '';
    setStatus(countLine(el.text.value));
    el.text.focus();
  }
  document.documentElement.dataset.previewMode = state.mode;
}
