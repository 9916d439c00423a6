// Joins the OCR and translation layers to an image view: the picture's Base64 fetched once per
// loaded picture and shared by both layers, the two buttons, and what the host calls on redraw,
// zoom and image change.
import { loadOptional } from './page-setup.js';

function readAsBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = String(reader.result || '');
      const comma = text.indexOf(',');
      resolve(comma >= 0 ? text.slice(comma + 1) : '');
    };
    reader.onerror = () => reject(reader.error || new Error('read failed'));
    reader.readAsDataURL(blob);
  });
}

// One fetch per picture address, shared by concurrent callers; a fetch for an address the view
// has left is dropped (answers null).
export function createImageDataCache(fetchBase64) {
  let current = null;
  let pending = null;
  let cached = null;
  return {
    setSource(src) {
      if (src === current) return;
      current = src;
      pending = null;
      cached = null;
    },
    get pending() { return pending !== null; },
    async get() {
      if (cached !== null) return cached;
      if (!current) return null;
      const src = current;
      if (!pending) {
        pending = fetchBase64(src).finally(() => {
          if (src === current) pending = null;
        });
      }
      const data = await pending;
      if (src !== current) return null;
      cached = data;
      return data;
    },
  };
}

export function attachImageTextLayers(options) {
  const {
    ocrModule, translateModule, invoke, t, canvas, area, layerEl, ocrButton, translateButton, getImage, onStatus, redraw, log,
    panFromLayer,
  } = options;
  const cache = createImageDataCache(async (src) => {
    try {
      const res = await fetch(src);
      if (!res.ok) throw new Error(`status ${res.status}`);
      return await readAsBase64(await res.blob());
    } catch (e) {
      // The picture as shown, when its file cannot be read from the page.
      log('warn', `image fetch failed (${e instanceof Error ? e.message : String(e)}); using the canvas picture`);
      const image = getImage();
      if (!image) return null;
      const c = document.createElement('canvas');
      c.width = image.naturalWidth || image.width;
      c.height = image.naturalHeight || image.height;
      c.getContext('2d').drawImage(image, 0, 0);
      const url = c.toDataURL('image/png');
      return url.slice(url.indexOf(',') + 1);
    }
  });
  const ocr = ocrModule.initOcrLayer(layerEl, canvas, area, { invoke, onStatus: (m) => onStatus(m, 'info') });
  // The shown layer covers the picture: a left drag on it selects text, the middle button and
  // Space still pan (panFromLayer answers whether the press started a pan).
  if (typeof panFromLayer === 'function') {
    layerEl.addEventListener('mousedown', (e) => {
      if (panFromLayer(e)) e.preventDefault();
    });
  }
  const translate = translateModule && translateButton
    ? translateModule.initTranslateLayer(canvas, {
      invoke, t, getBase64: () => cache.get(), getImage, onStatus, redraw,
    })
    : null;

  ocrButton.addEventListener('click', async () => {
    if (cache.pending) return;
    if (ocr.active) {
      ocr.deactivate(ocrButton);
      return;
    }
    const data = await cache.get();
    if (!data) return;
    await ocr.toggle(ocrButton, data);
  });
  if (translate) translateButton.addEventListener('click', () => translate.toggle(translateButton));

  return {
    ocr,
    translate,
    setImage(src) {
      cache.setSource(src);
      ocr.reset();
      ocrButton.classList.remove('active');
      if (translate) translate.reset();
    },
    drawInto(ctx) {
      if (translate) translate.drawInto(ctx);
    },
    syncTransform() {
      if (ocr.active) ocr.syncTransform();
    },
    get translationVisible() { return Boolean(translate && translate.active); },
  };
}

// The layers on a page's picture when the program recognises text: the optional page scripts and
// the native check. Without recognition the page's .ocr-only parts go (and the translate button
// without its script); then null. checkFailedLevel: the log level of a failed native check.
export async function loadImageTextLayers({ invoke, log, checkFailedLevel, translateButton, ...options }) {
  const ocrModule = await loadOptional('ocr-layer.js');
  let ocrOk = false;
  try {
    ocrOk = Boolean(ocrModule) && Boolean(await invoke('ocr_available'));
  } catch {
    log(checkFailedLevel, 'ocr_available invoke failed');
  }
  if (!ocrOk) {
    for (const n of document.querySelectorAll('.ocr-only')) n.remove();
    return null;
  }
  const translateModule = await loadOptional('translate-layer.js');
  if (!translateModule) translateButton.remove();
  return attachImageTextLayers({
    ...options, ocrModule, translateModule, invoke, log, translateButton: translateModule ? translateButton : null,
  });
}
