// The text layer of the image views: the lines recognised in the picture lie over the canvas as
// transparent, selectable text, one span per line, so the user can select and copy them.
// Recognised text reaches the page only as text (textContent), never as markup.

const MIN_FONT_PX = 8;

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

  const render = () => {
    layer.replaceChildren();
    for (const r of st.regions || []) {
      const span = document.createElement('span');
      span.className = 'ocr-text';
      span.textContent = r.text;
      span.style.left = `${r.x * 100}%`;
      span.style.top = `${r.y * 100}%`;
      span.style.width = `${r.width * 100}%`;
      span.style.height = `${r.height * 100}%`;
      span.dataset.h = String(r.height);
      layer.appendChild(span);
    }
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

  return {
    get active() { return st.active; },
    get loading() { return st.loading; },
    syncTransform,
    deactivate,
    reset,
    toggle,
  };
}
