// Leaving with the region: Confirm (or Open in editor) flattens it with its shapes and sends it;
// a refusal keeps the region with the note; the mode buttons hand the region to scroll capture or
// recording.
import { errorLabel, errorText, invoke, libs, logError, s } from './overlay.js';
import { mosaicSource, usesMosaic } from './frame.js';
import { commitText, finishDrawing } from './edit.js';
import { showError } from './toolbar.js';

function flatten() {
  const r = s.editRect;
  const out = document.createElement('canvas');
  out.width = r.w;
  out.height = r.h;
  const c = out.getContext('2d');
  c.drawImage(s.img, r.x, r.y, r.w, r.h, 0, 0, r.w, r.h);
  c.translate(-r.x, -r.y);
  const options = s.shapes.some(usesMosaic) ? { mosaicSource: mosaicSource() } : {};
  for (const sh of s.shapes) libs.shapes.drawShape(c, sh, s.dpr, options);
  return out.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}

function refused() {
  if (!s.editRect) return;
  s.submitLocked = false;
  showError(true);
}

export function confirm(openEditor) {
  if (!s.editRect || !s.img || s.submitLocked) return;
  finishDrawing(null);
  commitText();
  s.submitLocked = true;
  errorLabel.hidden = true;
  const r = { ...s.editRect };
  let data;
  try {
    data = flatten();
  } catch (e) {
    logError('flatten failed', e);
    if (s.shapes.length === 0 && openEditor) {
      cropFallback(r);
      return;
    }
    refused();
    return;
  }
  invoke('confirm_overlay_capture', { data, width: r.w, height: r.h, openEditor }).catch((e) => {
    logError('confirm_overlay_capture failed', e);
    if (errorText(e) === 'No screenshot data' || !s.editRect) return;
    refused();
  });
}

export function cropFallback(r) {
  invoke('crop_screenshot_region', {
    x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.w), height: Math.round(r.h),
  }).catch((e) => {
    console.error('crop_screenshot_region failed', e);
    if (errorText(e) !== 'No screenshot data') invoke('close_screenshot_overlay').catch(() => {});
  });
}

export function switchMode(command) {
  if (!s.editRect || s.submitLocked) return;
  s.submitLocked = true;
  errorLabel.hidden = true;
  const r = s.editRect;
  invoke(command, { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.w), height: Math.round(r.h) })
    .catch((e) => {
      logError(`${command} failed`, e);
      refused();
    });
}
