// The text layer of the image views: the lines recognised in the picture lie over the canvas as
// transparent, selectable text, one span per line, so the user can select and copy them.
// Recognised text reaches the page only as text (textContent), never as markup.
//
// What is copied is built from the regions, not from the page: the spans are positioned boxes
// with nothing between them, so the page's own text of a selection runs lines together and takes
// in the host's buttons. The copied text holds the selected part of each region in reading
// order, one space between regions of one row and one line break between rows.

const MIN_FONT_PX = 8;

// Two regions sit on one row when their heights overlap by at least this share of the smaller
// one (a terminal's words on one line differ in top by their ascenders).
const SAME_ROW_OVERLAP = 0.5;

const usable = (r) => r && typeof r.text === 'string' && r.text.trim() !== '' && Number.isFinite(r.y) && Number.isFinite(r.x);

// The regions as a reader meets them: rows from top to bottom, each row's regions left to right.
// A region joins the first row whose band it shares (see SAME_ROW_OVERLAP).
export function readingRows(regions) {
  const list = (Array.isArray(regions) ? regions : []).filter(usable);
  const byCentre = [...list].sort((a, b) => (a.y + a.height / 2) - (b.y + b.height / 2) || a.x - b.x);
  const rows = [];
  for (const r of byCentre) {
    const row = rows.find((w) => {
      const overlap = Math.min(w.bottom, r.y + r.height) - Math.max(w.top, r.y);
      return overlap >= SAME_ROW_OVERLAP * Math.min(w.height, r.height);
    });
    if (row) {
      row.regions.push(r);
    } else {
      rows.push({ top: r.y, bottom: r.y + r.height, height: r.height, regions: [r] });
    }
  }
  rows.sort((a, b) => a.top - b.top);
  return rows.map((w) => w.regions.sort((a, b) => a.x - b.x));
}

// Text pieces of rows joined as they are copied: a space between pieces of one row, a line
// break between rows. pieces: [{ row, text }] in reading order.
export function joinPieces(pieces) {
  let out = '';
  let lastRow = null;
  for (const p of pieces) {
    const text = p.text.replace(/\s+$/u, '');
    if (!text.trim()) continue;
    if (lastRow !== null) out += p.row === lastRow ? ' ' : '\n';
    out += text;
    lastRow = p.row;
  }
  return out;
}

// The whole recognised text, as selecting all of the layer copies it.
export function layerText(regions) {
  return joinPieces(readingRows(regions).flatMap((row, i) => row.map((r) => ({ row: i, text: r.text.trim() }))));
}

// The part of a span's text that a range covers: [start, end) offsets, or null when none.
function coveredOffsets(range, span) {
  const text = span.firstChild;
  if (!text || !range.intersectsNode(span)) return null;
  const length = text.data.length;
  const offsetIn = (container, offset) => {
    if (container === text) return offset;
    if (container === span) return offset === 0 ? 0 : length;
    return null;
  };
  let start = offsetIn(range.startContainer, range.startOffset);
  let end = offsetIn(range.endContainer, range.endOffset);
  if (start === null) start = range.comparePoint(text, 0) >= 0 ? 0 : length;
  if (end === null) end = range.comparePoint(text, length) <= 0 ? length : 0;
  return end > start ? [start, end] : null;
}

// The text a selection copies from the layer: the covered part of each span in reading order.
// Empty when the selection does not reach the layer.
export function selectionText(layer, selection) {
  if (!selection || selection.rangeCount === 0) return '';
  const pieces = [];
  for (const span of layer.children) {
    let from = null;
    let to = null;
    for (let i = 0; i < selection.rangeCount; i += 1) {
      const covered = coveredOffsets(selection.getRangeAt(i), span);
      if (!covered) continue;
      from = from === null ? covered[0] : Math.min(from, covered[0]);
      to = to === null ? covered[1] : Math.max(to, covered[1]);
    }
    if (from === null) continue;
    const piece = span.firstChild.data.slice(from, to);
    // A selection that starts inside a region takes no leading space of the piece.
    pieces.push({ row: Number(span.dataset.row), text: from > 0 ? piece.replace(/^\s+/u, '') : piece });
  }
  return joinPieces(pieces);
}

// Keys and fields that keep their own select-all.
const ownsSelectAll = (el) => {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
};

// "<n> text region<s> detected"
export function countMessage(n) {
  return `${n} text region${n > 1 ? 's' : ''} detected`;
}

// The span's font size in pixels for a region of the layer.
export function spanFontSize(regionHeight, layerHeightPx) {
  return Math.max(MIN_FONT_PX, Math.round(regionHeight * layerHeightPx));
}

export function initOcrLayer(layer, canvas, container, options = {}) {
  const invoke = options.invoke;
  const onStatus = typeof options.onStatus === 'function' ? options.onStatus : () => {};
  const st = { active: false, loading: false, cancelled: false, regions: null, epoch: 0 };
  let buttonMarkup = null;

  const doc = layer.ownerDocument;
  // The spans in reading order, so that a drag from one line to another selects the lines
  // between them and nothing else.
  const render = () => {
    layer.replaceChildren();
    readingRows(st.regions).forEach((row, i) => {
      for (const r of row) {
        const span = doc.createElement('span');
        span.className = 'ocr-text';
        span.textContent = r.text;
        span.style.left = `${r.x * 100}%`;
        span.style.top = `${r.y * 100}%`;
        span.style.width = `${r.width * 100}%`;
        span.style.height = `${r.height * 100}%`;
        span.dataset.h = String(r.height);
        span.dataset.row = String(i);
        layer.appendChild(span);
      }
    });
    fitFonts();
  };
  const fitFonts = () => {
    const h = layer.getBoundingClientRect().height;
    for (const span of layer.children) span.style.fontSize = `${spanFontSize(Number(span.dataset.h), h)}px`;
  };
  const syncTransform = () => {
    const c = canvas.getBoundingClientRect();
    const box = container.getBoundingClientRect();
    layer.style.left = `${c.left - box.left}px`;
    layer.style.top = `${c.top - box.top}px`;
    layer.style.width = `${c.width}px`;
    layer.style.height = `${c.height}px`;
    layer.style.right = 'auto';
    layer.style.bottom = 'auto';
    if (st.active) fitFonts();
  };
  const restoreButton = (button) => {
    if (button && buttonMarkup !== null) button.innerHTML = buttonMarkup;
  };
  const deactivate = (button) => {
    if (st.loading) st.cancelled = true;
    st.active = false;
    layer.classList.add('hidden');
    if (button) button.classList.remove('active');
    canvas.style.cursor = 'crosshair';
  };
  const activate = (button) => {
    st.active = true;
    layer.classList.remove('hidden');
    if (button) button.classList.add('active');
    canvas.style.cursor = 'text';
    syncTransform();
    render();
    onStatus(countMessage(st.regions.length));
  };

  async function toggle(button, base64) {
    if (st.loading) return;
    if (st.active) {
      deactivate(button);
      return;
    }
    if (!st.regions) {
      st.loading = true;
      st.cancelled = false;
      if (button) {
        if (buttonMarkup === null) buttonMarkup = button.innerHTML;
        button.textContent = '...';
      }
      const epoch = st.epoch;
      let regions;
      try {
        regions = await invoke('recognize_text', { data: base64 });
      } catch (e) {
        if (epoch !== st.epoch) {
          restoreButton(button);
          return;
        }
        onStatus(`OCR failed: ${e instanceof Error ? e.message : String(e)}`);
        restoreButton(button);
        st.loading = false;
        return;
      }
      // A recognition of an image that has been replaced meanwhile is dropped.
      if (epoch !== st.epoch) {
        restoreButton(button);
        return;
      }
      st.regions = Array.isArray(regions) ? regions : [];
      restoreButton(button);
      st.loading = false;
      if (st.cancelled) return;
    }
    if (!st.regions.length) {
      onStatus('No text found in image');
      return;
    }
    activate(button);
  }

  function reset() {
    st.epoch += 1;
    st.loading = false;
    st.regions = null;
    st.active = false;
    layer.classList.add('hidden');
    layer.replaceChildren();
  }

  // While the layer is shown, select-all takes the layer's text only and a copy that reaches
  // the layer copies the regions' text (see the top of this file).
  doc.addEventListener('keydown', (e) => {
    if (!st.active || !layer.isConnected || !(e.ctrlKey || e.metaKey) || e.altKey) return;
    if (String(e.key).toLowerCase() !== 'a') return;
    if (ownsSelectAll(doc.activeElement)) return;
    e.preventDefault();
    const selection = doc.getSelection();
    if (selection) selection.selectAllChildren(layer);
  });
  doc.addEventListener('copy', (e) => {
    if (!st.active || !layer.isConnected || ownsSelectAll(doc.activeElement)) return;
    const text = selectionText(layer, doc.getSelection());
    if (!text || !e.clipboardData) return;
    e.clipboardData.setData('text/plain', text);
    e.preventDefault();
  });

  return {
    get active() { return st.active; },
    get loading() { return st.loading; },
    syncTransform,
    deactivate,
    reset,
    toggle,
  };
}
