// The translation layer of the image views: recognises the picture's text, groups its lines into
// blocks, has the blocks translated in one request and typesets each translation over its block
// in the picture's own colours, on an overlay canvas the host draws between the picture and its
// annotations. Translations are only ever drawn on the canvas.

export const GAP_FACTOR = 0.8;
export const SIDE_BY_SIDE_OVERLAP = 0.4;
export const HEIGHT_RATIO = 1.6;
export const HORIZONTAL_OVERLAP = 0.3;
export const CONFIDENCE_FLOOR = 0.3;
export const BUSY_DEVIATION = 26;
export const EXACT_COLOUR_SHARE = 0.4;
export const MIN_CONTRAST = 45;
export const FONT_FACTOR = 0.78;
export const MIN_FONT = 9;
export const LINE_HEIGHT = 1.25;
export const SHRINK_STEP = 0.9;
export const SHRINK_FLOOR = 0.55;
export const PAD_FACTOR = 0.18;
export const PILL_OPACITY = 0.88;
export const FONT_STACK = "-apple-system, 'Segoe UI', 'PingFang SC', 'Hiragino Sans', 'Microsoft YaHei', 'Noto Sans', sans-serif";

const inRanges = (code, ranges) => ranges.some(([a, b]) => code >= a && code <= b);
const CJK = [[0x3040, 0x30ff], [0x3400, 0x4dbf], [0x4e00, 0x9fff], [0xac00, 0xd7af], [0xf900, 0xfaff], [0xff66, 0xff9f]];
const RTL = [[0x0590, 0x06ff], [0x0750, 0x08ff], [0xfb1d, 0xfdff], [0xfe70, 0xfeff]];

export const isCjk = (ch) => Boolean(ch) && inRanges(ch.codePointAt(0), CJK);
export const hasRtl = (text) => Array.from(text || '').some((ch) => inRanges(ch.codePointAt(0), RTL));

// --- blocks ---

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  if (!n) return 0;
  return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

export function joinBlockText(lineTexts) {
  let out = '';
  for (const raw of lineTexts) {
    const piece = String(raw).trim();
    if (!piece) continue;
    if (!out) {
      out = piece;
      continue;
    }
    const last = Array.from(out).pop();
    const first = Array.from(piece)[0];
    if (out.endsWith('-') && first >= 'a' && first <= 'z') out = out.slice(0, -1) + piece;
    else if (isCjk(last) || isCjk(first)) out += piece;
    else out += ` ${piece}`;
  }
  return out;
}

function horizontallyCompatible(line, block) {
  const overlap = Math.min(line.r, block.r) - Math.max(line.l, block.l);
  const smaller = Math.min(line.r - line.l, block.r - block.l);
  if (smaller > 0 && overlap / smaller >= HORIZONTAL_OVERLAP) return true;
  const tol = block.medianH;
  return Math.abs(line.l - block.l) <= tol || Math.abs((line.l + line.r) / 2 - (block.l + block.r) / 2) <= tol ||
    Math.abs(line.r - block.r) <= tol;
}

export function groupRegionsIntoBlocks(regions, width, height) {
  const blocks = [];
  for (const r of regions || []) {
    const text = String(r.text ?? '');
    const line = {
      text, l: r.x * width, t: r.y * height, r: (r.x + r.width) * width, b: (r.y + r.height) * height, h: r.height * height,
    };
    if (!text.trim() || !(line.h > 0) || !(line.r - line.l > 0)) continue;
    const fit = blocks.find((block) => {
      const m = Math.min(line.h, block.medianH);
      const gap = line.t - block.b;
      if (gap > GAP_FACTOR * m) return false;
      if (gap < -SIDE_BY_SIDE_OVERLAP * m) return false;
      const ratio = line.h / block.medianH;
      if (ratio < 1 / HEIGHT_RATIO || ratio > HEIGHT_RATIO) return false;
      return horizontallyCompatible(line, block);
    });
    if (fit) {
      fit.lines.push(line);
      fit.l = Math.min(fit.l, line.l);
      fit.t = Math.min(fit.t, line.t);
      fit.r = Math.max(fit.r, line.r);
      fit.b = Math.max(fit.b, line.b);
      fit.medianH = median(fit.lines.map((x) => x.h));
    } else {
      blocks.push({ lines: [line], l: line.l, t: line.t, r: line.r, b: line.b, medianH: line.h, text: '' });
    }
  }
  for (const block of blocks) block.text = joinBlockText(block.lines.map((x) => x.text));
  return blocks;
}

export function shouldSkipTranslation(text) {
  const s = String(text ?? '').trim();
  if (!s) return true;
  if (!/\p{L}/u.test(s)) return true;
  if (/^(https?:\/\/|www\.)\S+$/i.test(s)) return true;
  if (/^[\w.+-]+@[\w-]+(\.[\w-]+)+$/.test(s)) return true;
  if (/^(\/|[A-Za-z]:\\)[\w\-./\\]*$/.test(s)) return true;
  return false;
}

export function detectAlignment(block) {
  const lines = block.lines || [];
  if (lines.length < 2) return 'left';
  const tol = Math.max(2, 0.6 * block.medianH);
  const centre = (block.l + block.r) / 2;
  const left = lines.every((x) => Math.abs(x.l - block.l) <= tol);
  const right = lines.every((x) => Math.abs(x.r - block.r) <= tol);
  const centred = lines.every((x) => Math.abs((x.l + x.r) / 2 - centre) <= tol);
  if (left && right) return 'left';
  if (centred && !left && !right) return 'center';
  if (right && !left) return 'right';
  return 'left';
}

// --- colours ---

const luma = (r, g, b) => (77 * r + 150 * g + 29 * b) >> 8;

export function otsuThreshold(histogram) {
  const total = histogram.reduce((a, b) => a + b, 0);
  let sumAll = 0;
  for (let i = 0; i < 256; i += 1) sumAll += i * histogram[i];
  let best = 127;
  let bestVar = 0;
  let wB = 0;
  let sumB = 0;
  for (let t = 0; t < 256; t += 1) {
    wB += histogram[t];
    if (!wB) continue;
    const wF = total - wB;
    if (!wF) break;
    sumB += t * histogram[t];
    const mB = sumB / wB;
    const mF = (sumAll - sumB) / wF;
    const v = wB * wF * (mB - mF) ** 2;
    if (v > bestVar) {
      bestVar = v;
      best = t;
    }
  }
  return best;
}

export function pickColors(pixels) {
  const n = pixels ? Math.floor(pixels.length / 4) : 0;
  if (!n) return { bg: [255, 255, 255], fg: [0, 0, 0], busy: false };
  const lumas = new Uint8Array(n);
  const histogram = new Array(256).fill(0);
  for (let i = 0; i < n; i += 1) {
    const y = luma(pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]);
    lumas[i] = y;
    histogram[y] += 1;
  }
  const threshold = otsuThreshold(histogram);
  let upper = 0;
  for (let i = 0; i < n; i += 1) if (lumas[i] > threshold) upper += 1;
  const bgUpper = upper >= n - upper;
  const inBg = (i) => (lumas[i] > threshold) === bgUpper;
  const sums = { bg: [0, 0, 0, 0], fg: [0, 0, 0, 0] };
  const counts = new Map();
  for (let i = 0; i < n; i += 1) {
    const s = inBg(i) ? sums.bg : sums.fg;
    s[0] += pixels[i * 4];
    s[1] += pixels[i * 4 + 1];
    s[2] += pixels[i * 4 + 2];
    s[3] += 1;
    if (inBg(i)) {
      const key = (pixels[i * 4] << 16) | (pixels[i * 4 + 1] << 8) | pixels[i * 4 + 2];
      counts.set(key, (counts.get(key) || 0) + 1);
    }
  }
  const mean = (s) => [s[0] / s[3], s[1] / s[3], s[2] / s[3]];
  let bg = sums.bg[3] ? mean(sums.bg) : [255, 255, 255];
  let fg = sums.fg[3] ? mean(sums.fg) : null;
  let topKey = -1;
  let topCount = 0;
  for (const [key, count] of counts) {
    if (count > topCount) {
      topCount = count;
      topKey = key;
    }
  }
  if (sums.bg[3] && topCount >= EXACT_COLOUR_SHARE * sums.bg[3]) bg = [(topKey >> 16) & 255, (topKey >> 8) & 255, topKey & 255];
  let sq = 0;
  for (let i = 0; i < n; i += 1) {
    if (!inBg(i)) continue;
    for (let c = 0; c < 3; c += 1) sq += (pixels[i * 4 + c] - bg[c]) ** 2;
  }
  const busy = sums.bg[3] ? Math.sqrt(sq / (sums.bg[3] * 3)) > BUSY_DEVIATION : false;
  const bgLuma = luma(bg[0], bg[1], bg[2]);
  if (!fg || Math.abs(luma(fg[0], fg[1], fg[2]) - bgLuma) <= MIN_CONTRAST) fg = bgLuma > 127 ? [0, 0, 0] : [255, 255, 255];
  return { bg: bg.map(Math.round), fg: fg.map(Math.round), busy };
}

// --- wrapping ---

export function tokenizeForWrap(text) {
  const tokens = [];
  let word = '';
  for (const ch of Array.from(String(text ?? ''))) {
    if (/\s/u.test(ch) || isCjk(ch)) {
      if (word) tokens.push(word);
      word = '';
      tokens.push(ch);
    } else {
      word += ch;
    }
  }
  if (word) tokens.push(word);
  return tokens;
}

export function wrapLines(measure, text, width) {
  const lines = [];
  let line = '';
  const end = () => {
    lines.push(line);
    line = '';
  };
  for (const token of tokenizeForWrap(text)) {
    if (/^\s$/u.test(token)) {
      line += token;
      continue;
    }
    if (measure(line + token) <= width) {
      line += token;
      continue;
    }
    if (line.trim()) end();
    else line = '';
    if (measure(token) <= width) {
      line = token;
      continue;
    }
    for (const ch of Array.from(token)) {
      if (line && measure(line + ch) > width) end();
      line += ch;
    }
  }
  lines.push(line);
  const out = lines.map((x) => x.trim()).filter(Boolean);
  return out.length ? out : [''];
}

// measureAt(size, text) gives the text's width at that font size.
export function layoutBlockText(measureAt, text, block) {
  const width = block.r - block.l;
  const height = block.b - block.t;
  const start = Math.max(MIN_FONT, FONT_FACTOR * block.medianH);
  const floor = Math.max(MIN_FONT, SHRINK_FLOOR * start);
  let size = start;
  for (;;) {
    const lines = wrapLines((s) => measureAt(size, s), text, width);
    const lineHeight = LINE_HEIGHT * size;
    if (lines.length * lineHeight <= height + lineHeight || size <= floor) return { size, lines, lineHeight };
    size = Math.max(floor, SHRINK_STEP * size);
  }
}

// --- drawing ---

const rgb = (c) => `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
const font = (size) => `${size}px ${FONT_STACK}`;

function roundedRect(ctx, x, y, w, h, radius) {
  const r = Math.min(radius, w / 2, h / 2);
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

export function renderBlock(ctx, sampleCtx, block, translation, canvasWidth, canvasHeight) {
  const pad = Math.max(2, PAD_FACTOR * block.medianH);
  const x0 = Math.max(0, Math.floor(block.l - pad));
  const y0 = Math.max(0, Math.floor(block.t - pad));
  const sw = Math.min(canvasWidth - x0, Math.ceil(block.r - block.l + 2 * pad));
  const sh = Math.min(canvasHeight - y0, Math.ceil(block.b - block.t + 2 * pad));
  if (sw <= 0 || sh <= 0) return false;
  const colors = pickColors(sampleCtx.getImageData(x0, y0, sw, sh).data);
  const layout = layoutBlockText((size, s) => {
    ctx.font = font(size);
    return ctx.measureText(s).width;
  }, translation, block);
  const align = detectAlignment(block);
  const rtl = hasRtl(translation);
  const { size, lines, lineHeight } = layout;
  const blockH = block.b - block.t;
  const textH = lines.length * lineHeight;
  const top = lines.length === 1 && textH < blockH ? block.t + (blockH - textH) / 2 : block.t;
  ctx.font = font(size);
  const widths = lines.map((s) => ctx.measureText(s).width);
  const lineX = (i) => {
    if (rtl || align === 'right') return block.r - widths[i];
    if (align === 'center') return (block.l + block.r) / 2 - widths[i] / 2;
    return block.l;
  };

  ctx.save();
  ctx.fillStyle = rgb(colors.bg);
  if (colors.busy) {
    const bottom = Math.min(canvasHeight, Math.max(block.b, top + textH) + pad);
    ctx.globalAlpha = PILL_OPACITY;
    roundedRect(ctx, x0, y0, sw, Math.max(sh, bottom - y0), Math.max(4, 1.5 * pad));
    ctx.fill();
    ctx.globalAlpha = 1;
  } else {
    for (const line of block.lines) ctx.fillRect(line.l - pad, line.t - pad, line.r - line.l + 2 * pad, line.b - line.t + 2 * pad);
    lines.forEach((_, i) => {
      ctx.fillRect(lineX(i) - pad, top + i * lineHeight - pad, widths[i] + 2 * pad, lineHeight + 2 * pad);
    });
  }
  ctx.fillStyle = rgb(colors.fg);
  ctx.font = font(size);
  ctx.textBaseline = 'top';
  lines.forEach((s, i) => {
    const y = top + i * lineHeight + (lineHeight - size) / 2;
    if (rtl) {
      ctx.direction = 'rtl';
      ctx.textAlign = 'right';
      ctx.fillText(s, block.r, y);
    } else {
      ctx.direction = 'ltr';
      if (align === 'center') {
        ctx.textAlign = 'center';
        ctx.fillText(s, (block.l + block.r) / 2, y);
      } else if (align === 'right') {
        ctx.textAlign = 'right';
        ctx.fillText(s, block.r, y);
      } else {
        ctx.textAlign = 'left';
        ctx.fillText(s, block.l, y);
      }
    }
  });
  ctx.restore();
  return true;
}

// --- the layer ---

export function tooltipKey(phase, visible) {
  if (phase === 'ready') return visible ? 'imageTranslate.showOriginal' : 'imageTranslate.showTranslation';
  return 'imageTranslate.button';
}

class Notice extends Error {}

export function initTranslateLayer(canvas, options = {}) {
  const invoke = options.invoke;
  const t = typeof options.t === 'function' ? options.t : (key) => key;
  const getBase64 = options.getBase64 || (async () => null);
  const getImage = options.getImage || (() => null);
  const onStatus = typeof options.onStatus === 'function' ? options.onStatus : () => {};
  const redraw = typeof options.redraw === 'function' ? options.redraw : () => {};
  const createCanvas = options.createCanvas || (() => document.createElement('canvas'));
  const logError = options.logError || ((message) => {
    const l = typeof window !== 'undefined' ? window.nbLogger : null;
    if (l && typeof l.error === 'function') l.error('translate-layer', message);
  });
  const st = { phase: 'idle', visible: false, overlay: null, epoch: 0, button: null, icon: null };

  const updateButton = () => {
    const b = st.button;
    if (!b) return;
    if (st.icon !== null && st.phase !== 'loading') b.innerHTML = st.icon;
    b.classList.toggle('active', st.phase === 'ready' && st.visible);
    b.title = t(tooltipKey(st.phase, st.visible));
  };

  async function buildOverlay() {
    const image = getImage();
    const base64 = await getBase64();
    if (!image || !base64) throw new Error('no image data');
    const w = canvas.width;
    const h = canvas.height;
    const regions = await invoke('recognize_text', { data: base64 });
    const kept = (Array.isArray(regions) ? regions : []).filter((r) => Number(r.confidence) >= CONFIDENCE_FLOOR);
    const blocks = groupRegionsIntoBlocks(kept, w, h);
    if (!blocks.length) throw new Notice('imageTranslate.noText');
    const toSend = blocks.filter((b) => !shouldSkipTranslation(b.text));
    if (!toSend.length) throw new Notice('imageTranslate.noText');
    const answer = await invoke('translate_image_blocks', { texts: toSend.map((b) => b.text) });
    const translations = new Map();
    toSend.forEach((b, i) => translations.set(b, Array.isArray(answer) && typeof answer[i] === 'string' ? answer[i] : b.text));
    const sample = createCanvas();
    sample.width = w;
    sample.height = h;
    const sctx = sample.getContext('2d', { willReadFrequently: true });
    sctx.drawImage(image, 0, 0, w, h);
    const overlay = createCanvas();
    overlay.width = w;
    overlay.height = h;
    const octx = overlay.getContext('2d');
    let drawn = 0;
    for (const [block, text] of translations) {
      const translated = String(text).trim();
      if (!translated || translated === block.text.trim()) continue;
      if (renderBlock(octx, sctx, block, translated, w, h)) drawn += 1;
    }
    sample.width = 0;
    sample.height = 0;
    if (!drawn) throw new Notice('imageTranslate.alreadyTarget');
    return overlay;
  }

  async function toggle(button) {
    if (st.phase === 'loading') return;
    if (button && st.button !== button) {
      st.button = button;
      if (st.icon === null) st.icon = button.innerHTML;
    }
    if (st.phase === 'ready') {
      st.visible = !st.visible;
      updateButton();
      redraw();
      return;
    }
    if (!getImage() || !canvas.width || !canvas.height) return;
    const epoch = st.epoch;
    st.phase = 'loading';
    if (button) {
      button.textContent = '\u2026';
      button.classList.add('active');
    }
    onStatus(t('imageTranslate.translating'), 'progress');
    try {
      let signedIn = false;
      try {
        const auth = await invoke('get_auth_status');
        signedIn = Boolean(auth && auth.is_logged_in);
      } catch {
        signedIn = false;
      }
      if (!signedIn) {
        if (epoch !== st.epoch) return;
        st.phase = 'idle';
        st.visible = false;
        onStatus(t('imageTranslate.loginRequired'), 'error');
      } else {
        const overlay = await buildOverlay();
        if (epoch !== st.epoch) return;
        st.overlay = overlay;
        st.phase = 'ready';
        st.visible = true;
        onStatus('', 'progress');
      }
    } catch (e) {
      if (e instanceof Notice) {
        if (epoch !== st.epoch) return;
        st.phase = 'idle';
        st.visible = false;
        onStatus(t(e.message), 'notice');
      } else {
        const message = e instanceof Error ? e.message : String(e);
        logError(`translate failed: ${message}`);
        if (epoch !== st.epoch) return;
        st.phase = 'idle';
        st.visible = false;
        onStatus(t(/not logged in/i.test(message) ? 'imageTranslate.loginRequired' : 'imageTranslate.failed'), 'error');
      }
    }
    if (epoch !== st.epoch) return;
    updateButton();
    redraw();
  }

  function reset() {
    st.epoch += 1;
    st.phase = 'idle';
    st.visible = false;
    st.overlay = null;
    updateButton();
  }

  function drawInto(ctx) {
    if (st.phase === 'ready' && st.visible && st.overlay) ctx.drawImage(st.overlay, 0, 0);
  }

  return {
    get active() { return st.phase === 'ready' && st.visible; },
    get loading() { return st.phase === 'loading'; },
    drawInto,
    reset,
    toggle,
  };
}
