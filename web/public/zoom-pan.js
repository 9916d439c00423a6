// Zoom and pan of an image canvas inside its container, shared by the clip preview and the
// screenshot editor. One CSS transform (translate, then scale, origin at the canvas's top-left
// corner) shows canvas pixel (u, v) at container position (panX + u * zoom, panY + v * zoom).
// The module draws nothing; the host owns its tools and says when to keep out of the way.

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 20;

export const clampZoom = (z) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

// The view that shows the whole canvas centred in the container, never enlarged beyond 1.
export function fitView(cw, ch, iw, ih) {
  if (!iw || !ih) return { zoom: 1, panX: 0, panY: 0 };
  const zoom = Math.min(cw / iw, ch / ih, 1);
  return { zoom, panX: (cw - iw * zoom) / 2, panY: (ch - ih * zoom) / 2 };
}

// The zoom factor of one Ctrl + wheel event.
export function wheelZoomFactor(deltaY) {
  const sensitivity = Math.abs(deltaY) < 30 ? 0.01 : 0.004;
  return Math.exp(-deltaY * sensitivity);
}

// The pan that keeps the point (dx, dy) of the canvas box (relative to its on-screen top-left)
// where it is when the zoom changes.
export function zoomAbout(view, newZoom, dx, dy) {
  const ratio = 1 - newZoom / view.zoom;
  return { zoom: newZoom, panX: view.panX + dx * ratio, panY: view.panY + dy * ratio };
}

// Whether Space typed with this element focused belongs to the element (no pan).
export function spaceBelongsTo(el) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'BUTTON' || tag === 'SELECT' || tag === 'INPUT' || tag === 'TEXTAREA' || el.isContentEditable === true;
}

// The touchpad events come from the native side on Linux and Windows hosts.
export function acceptsTouchpadEvents(userAgent) {
  return /Windows|Linux|X11/.test(String(userAgent || ''));
}

export function initZoomPan(canvas, container, { commitText = () => {}, getDefaultCursor, invoke } = {}) {
  const view = { zoom: 1, panX: 0, panY: 0 };
  let isPanning = false;
  let panStart = { x: 0, y: 0 };
  let spaceHeld = false;
  let isGesturing = false;
  const points = new Map();
  let pinch = null;
  let onePan = null;
  let gestureStartZoom = 1;

  const defaultCursor = () => (getDefaultCursor ? getDefaultCursor() : 'default');
  const setCursor = (c) => {
    canvas.style.cursor = c;
    container.style.cursor = c;
  };

  const api = {
    get zoom() {
      return view.zoom;
    },
    get panX() {
      return view.panX;
    },
    get panY() {
      return view.panY;
    },
    onTransform: null,
    isTextInputActive: () => false,
    isDrawing: () => false,
    freePan: false,
    applyViewTransform,
    resetView,
    zoomTo,
    handleMouseDown,
    handleMouseMove,
    handleMouseUp,
  };

  function busy() {
    return api.isTextInputActive() || api.isDrawing();
  }

  function applyViewTransform() {
    canvas.style.transform = `translate(${view.panX}px, ${view.panY}px) scale(${view.zoom})`;
    if (api.onTransform) api.onTransform();
  }

  function resetView() {
    Object.assign(view, fitView(container.clientWidth, container.clientHeight, canvas.width, canvas.height));
    applyViewTransform();
  }

  // Zoom about a point given in client coordinates.
  function zoomTo(newZoom, cx, cy) {
    const box = canvas.getBoundingClientRect();
    Object.assign(view, zoomAbout(view, newZoom, cx - box.left, cy - box.top));
    applyViewTransform();
  }

  function zoomAboutCentre(newZoom) {
    const box = container.getBoundingClientRect();
    zoomTo(newZoom, box.left + box.width / 2, box.top + box.height / 2);
  }

  container.addEventListener(
    'wheel',
    (e) => {
      if (busy()) return;
      e.preventDefault();
      if (isGesturing) return;
      commitText();
      if (e.ctrlKey || e.metaKey) {
        zoomTo(clampZoom(view.zoom * wheelZoomFactor(e.deltaY)), e.clientX, e.clientY);
      } else {
        view.panX -= e.deltaX;
        view.panY -= e.deltaY;
        applyViewTransform();
      }
    },
    { passive: false },
  );

  document.addEventListener('keydown', (e) => {
    if (api.isTextInputActive()) return;
    if (e.ctrlKey || e.metaKey) {
      if (e.key === '0') {
        e.preventDefault();
        commitText();
        resetView();
      } else if (e.key === '=' || e.key === '+') {
        e.preventDefault();
        commitText();
        zoomAboutCentre(Math.min(MAX_ZOOM, view.zoom * 1.25));
      } else if (e.key === '-') {
        e.preventDefault();
        commitText();
        zoomAboutCentre(Math.max(MIN_ZOOM, view.zoom / 1.25));
      }
      return;
    }
    if (e.code === 'Space' || e.key === ' ') {
      if (e.repeat || spaceBelongsTo(document.activeElement)) return;
      spaceHeld = true;
      setCursor('grab');
    }
  });
  document.addEventListener('keyup', (e) => {
    if (e.code === 'Space' || e.key === ' ') {
      spaceHeld = false;
      if (!isPanning) setCursor(defaultCursor());
    }
  });

  // A press that pans: the middle button, any button with Space held, and the left button when
  // free pan is on (`freePan` overrides the host's setting for this press).
  function handleMouseDown(e, { freePan = api.freePan } = {}) {
    if (spaceHeld || e.button === 1 || (freePan && e.button === 0)) {
      commitText();
      isPanning = true;
      panStart = { x: e.clientX - view.panX, y: e.clientY - view.panY };
      setCursor('grabbing');
      e.preventDefault();
      return true;
    }
    return false;
  }
  function handleMouseMove(e) {
    if (!isPanning) return false;
    view.panX = e.clientX - panStart.x;
    view.panY = e.clientY - panStart.y;
    applyViewTransform();
    return true;
  }
  function handleMouseUp() {
    if (!isPanning) return false;
    isPanning = false;
    setCursor(spaceHeld ? 'grab' : defaultCursor());
    return true;
  }
  document.addEventListener('mouseup', () => handleMouseUp());

  container.addEventListener('dblclick', (e) => {
    if (api.isTextInputActive()) return;
    if (e.target !== canvas && e.target !== container) return;
    commitText();
    resetView();
  });

  // Touch screens: two fingers pinch and pan, one finger pans when free pan is on.
  const distance = (a, b) => Math.hypot(a.x - b.x, a.y - b.y) || 1;
  const midpoint = (a, b) => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
  function baseline() {
    const [a, b] = [...points.values()];
    pinch = { startDistance: distance(a, b), startZoom: view.zoom, last: midpoint(a, b) };
  }
  container.style.touchAction = 'none';
  container.addEventListener('pointerdown', (e) => {
    if (e.pointerType !== 'touch') return;
    if (e.target === canvas || e.target === container) e.preventDefault();
    points.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (points.size === 2) {
      if (busy()) {
        points.delete(e.pointerId);
        return;
      }
      commitText();
      isGesturing = true;
      onePan = null;
      baseline();
    } else if (points.size === 1 && api.freePan && !busy() && (e.target === canvas || e.target === container)) {
      commitText();
      onePan = { x: e.clientX, y: e.clientY };
    }
  });
  window.addEventListener('pointermove', (e) => {
    if (!points.has(e.pointerId)) return;
    points.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (points.size === 2 && isGesturing && pinch) {
      const [a, b] = [...points.values()];
      const mid = midpoint(a, b);
      zoomTo(clampZoom(pinch.startZoom * (distance(a, b) / pinch.startDistance)), pinch.last.x, pinch.last.y);
      view.panX += mid.x - pinch.last.x;
      view.panY += mid.y - pinch.last.y;
      pinch.last = mid;
      applyViewTransform();
    } else if (points.size === 1 && onePan) {
      view.panX += e.clientX - onePan.x;
      view.panY += e.clientY - onePan.y;
      onePan = { x: e.clientX, y: e.clientY };
      applyViewTransform();
    }
  });
  const lift = (e) => {
    if (!points.delete(e.pointerId)) return;
    if (points.size < 2) {
      const wasPinching = isGesturing;
      isGesturing = false;
      pinch = null;
      if (points.size === 1 && wasPinching) {
        const [p] = [...points.values()];
        onePan = { x: p.x, y: p.y };
      }
    } else if (points.size === 2) {
      baseline();
    }
    if (points.size === 0) onePan = null;
  };
  window.addEventListener('pointerup', lift);
  window.addEventListener('pointercancel', lift);

  // Engines with gesture events.
  container.addEventListener('gesturestart', (e) => {
    e.preventDefault();
    if (busy()) return;
    isGesturing = true;
    gestureStartZoom = view.zoom;
    commitText();
  });
  container.addEventListener('gesturechange', (e) => {
    e.preventDefault();
    if (!isGesturing) return;
    zoomTo(clampZoom(gestureStartZoom * e.scale), e.clientX, e.clientY);
  });
  container.addEventListener('gestureend', (e) => {
    e.preventDefault();
    isGesturing = false;
  });

  // Touchpad gestures forwarded by the host, and the region where the host may take them.
  const bridge = typeof window !== 'undefined' ? window.__NIMBREL__ : undefined;
  if (invoke && bridge && bridge.event && acceptsTouchpadEvents(navigator.userAgent)) {
    bridge.event.listen('touchpad-gesture', (event) => {
      const g = event && event.payload !== undefined ? event.payload : event;
      if (!g || busy()) return;
      if (g.kind === 'pinch-begin') {
        commitText();
        isGesturing = true;
      } else if (g.kind === 'pinch') {
        if (typeof g.scale === 'number') zoomTo(clampZoom(view.zoom * g.scale), g.cx ?? 0, g.cy ?? 0);
      } else if (g.kind === 'pinch-end') {
        isGesturing = false;
      } else if (g.kind === 'pan') {
        commitText();
        view.panX += g.dx || 0;
        view.panY += g.dy || 0;
        applyViewTransform();
      }
    });
    const report = () => {
      const r = container.getBoundingClientRect();
      const region = api.isTextInputActive() ? { x: 0, y: 0, w: 0, h: 0 } : { x: r.left, y: r.top, w: r.width, h: r.height };
      Promise.resolve(invoke('set_touchpad_zoom_region', region)).catch(() => {});
    };
    report();
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(report).observe(container);
    window.addEventListener('resize', report);
    if (typeof MutationObserver !== 'undefined') {
      new MutationObserver(report).observe(container, { attributes: true, attributeFilter: ['style', 'class'], subtree: true });
    }
    container.addEventListener('focusin', () => setTimeout(report, 0));
    container.addEventListener('focusout', () => setTimeout(report, 0));
  }

  window.addEventListener('blur', () => {
    spaceHeld = false;
    isGesturing = false;
    points.clear();
    onePan = null;
    pinch = null;
    isPanning = false;
    setCursor(defaultCursor());
  });

  return api;
}
