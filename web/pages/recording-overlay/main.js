// The recording overlay: the frozen monitor dimmed, a rectangle dragged on it, then staged.
import { invokeThrough } from '../shared/bridge.js';
import { dragRect, isStageable, labelPlacement, sizeLabel } from '../shared/recording-logic.js';

const api = window.__NIMBREL__;
const invoke = invokeThrough(window);
const canvas = document.getElementById('canvas');
const ctx = canvas.getContext('2d');
const st = { img: null, startX: 0, startY: 0, currentX: 0, currentY: 0, isDragging: false, submitLocked: false,
  dpr: window.devicePixelRatio || 1 };

function draw() {
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (st.img) ctx.drawImage(st.img, 0, 0);
  ctx.fillStyle = 'rgba(0, 0, 0, 0.35)';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!st.isDragging) return;
  const r = dragRect(st.startX, st.startY, st.currentX, st.currentY);
  if (r.w <= 2 || r.h <= 2) return;
  if (st.img) ctx.drawImage(st.img, r.x, r.y, r.w, r.h, r.x, r.y, r.w, r.h);
  const dpr = st.dpr;
  ctx.strokeStyle = '#FF3B30';
  ctx.lineWidth = 2 * dpr;
  ctx.strokeRect(r.x, r.y, r.w, r.h);
  const text = sizeLabel(r, dpr);
  ctx.font = `${12 * dpr}px system-ui, sans-serif`;
  const place = labelPlacement(r, ctx.measureText(text).width + 16 * dpr, dpr);
  ctx.fillStyle = 'rgba(255, 59, 48, 0.9)';
  ctx.beginPath();
  if (ctx.roundRect) ctx.roundRect(place.left, place.top, place.width, place.height, 6 * dpr);
  else ctx.rect(place.left, place.top, place.width, place.height);
  ctx.fill();
  ctx.fillStyle = '#ffffff';
  ctx.fillText(text, place.left + 8 * dpr, place.top + place.height - 8 * dpr);
}

function close() {
  invoke('close_recording_overlay').catch(() => {});
}

async function init() {
  st.isDragging = false;
  st.submitLocked = false;
  st.startX = st.startY = st.currentX = st.currentY = 0;
  st.img = null;
  canvas.width = window.innerWidth * st.dpr;
  canvas.height = window.innerHeight * st.dpr;
  canvas.style.width = `${window.innerWidth}px`;
  canvas.style.height = `${window.innerHeight}px`;
  draw();
  try {
    const path = await invoke('get_screenshot_path');
    if (!path) return;
    const img = new Image();
    img.onload = () => {
      st.img = img;
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      canvas.style.width = `${window.innerWidth}px`;
      canvas.style.height = `${window.innerHeight}px`;
      const ratio = img.naturalWidth / window.innerWidth;
      st.dpr = Number.isFinite(ratio) && ratio > 0 ? ratio : (window.devicePixelRatio || 1);
      draw();
      document.body.dataset.phase = 'loaded';
    };
    img.src = api.core.convertFileSrc(path);
  } catch (e) {
    if (String(e) !== 'No screenshot data') console.error('Failed to load screenshot:', e);
  }
}

canvas.addEventListener('mousedown', (e) => {
  if (st.submitLocked) return;
  st.startX = st.currentX = e.clientX * st.dpr;
  st.startY = st.currentY = e.clientY * st.dpr;
  st.isDragging = true;
});
window.addEventListener('mousemove', (e) => {
  if (!st.isDragging) return;
  st.currentX = e.clientX * st.dpr;
  st.currentY = e.clientY * st.dpr;
  draw();
});
window.addEventListener('mouseup', (e) => {
  if (st.submitLocked || !st.isDragging) return;
  st.isDragging = false;
  st.currentX = e.clientX * st.dpr;
  st.currentY = e.clientY * st.dpr;
  const r = dragRect(st.startX, st.startY, st.currentX, st.currentY);
  if (!isStageable(r)) {
    close();
    return;
  }
  st.submitLocked = true;
  invoke('prepare_screen_recording', { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.w),
    height: Math.round(r.h) }).catch((err) => {
    console.error('Recording failed:', err);
    close();
  });
});
window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') close();
});

init();
