// The screenshot editor page: the current screenshot on a canvas to annotate, zoom and pan
// (picture.js); Save writes it back into its clip or, for a fresh capture, to a file picked in the
// save dialog; Copy puts it on the clipboard and closes the window, as does a double-click on the
// picture (saving.js).
import { applyDom, initI18n, t } from '/i18n.js';
import { resolveTools } from '/editor-shapes.js';
import { invoke, pageLog, waitForBridge } from '../shared/bridge.js';
import { THEME_KEY, applyTheme } from '../shared/page-setup.js';
import { fillToolButtons } from '../shared/annotation-input.js';
import { loadImageTextLayers } from '../shared/image-text-host.js';
import { EDITOR_TOOLS } from './logic.js';
import { fillDrawingControls, followWidth } from './toolbar.js';
import { startPicture } from './picture.js';
import { createToasts, wireSaving } from './saving.js';

const log = pageLog('screenshot-editor');

export async function startEditorPage() {
  const $ = (id) => document.getElementById(id);
  const el = {
    area: $('canvas-area'), canvas: $('canvas'), entry: $('text-entry'), tools: $('tools'), zoom: $('zoom-label'), color: $('color'),
    width: $('width'), widthLabel: $('width-label'), font: $('font-size'), undo: $('btn-undo'), fit: $('btn-fit'),
    save: $('btn-save'), saveLabel: $('save-label'), copy: $('btn-copy'), saveToast: $('save-toast'),
    savePath: $('save-path'), reveal: $('btn-reveal'), copyToast: $('copy-toast'), ocr: $('btn-ocr'),
    translate: $('btn-translate'),
  };
  const state = {
    bgImage: null, mosaicCache: {}, lastSavedPath: null, closing: false, saveTimer: null, toastTimer: null, buttonTimer: null,
    textLayers: null, imageUrl: null,
  };

  fillToolButtons(el.tools, resolveTools(EDITOR_TOOLS), 'screenshotEditor');
  await initI18n();
  fillDrawingControls(el);
  applyDom(document);
  applyTheme();
  window.addEventListener('storage', (e) => {
    if (e.key === THEME_KEY) applyTheme();
  });
  await waitForBridge();

  const picture = startPicture({ el, state, log });
  followWidth(el);
  const toasts = createToasts(el, state);

  // Text recognition and translation: optional page scripts and a native check.
  state.textLayers = await loadImageTextLayers({
    invoke, log, checkFailedLevel: 'warn', t, canvas: el.canvas, area: el.area, layerEl: $('ocr-layer'), ocrButton: el.ocr,
    translateButton: el.translate, getImage: () => state.bgImage,
    onStatus: (message, kind) => {
      if (!message) el.copyToast.classList.add('hidden');
      else toasts.copyToast(message, kind === 'error', kind === 'progress' ? 0 : 2500);
    },
    redraw: () => picture.redraw(),
    panFromLayer: (e) => picture.zoomPan.handleMouseDown(e, { freePan: false }),
  });
  if (state.textLayers && state.bgImage && state.imageUrl) state.textLayers.setImage(state.imageUrl);

  wireSaving({ el, state, log, picture, toasts });
  await picture.load();
}
