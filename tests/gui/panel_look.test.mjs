// The clip panel as the user sees it: every kind of card in the light and the dark theme, on a
// plain X screen and under a compositor. The screenshots go to artifacts/ to be looked at; the
// checks here make sure each one shows what it claims.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import {
  cardIds, importHistory, inPanel, invokeIn, paintDesktop, painted, run, screenshotStrip, showAsStrip, showcaseHistory,
  sleep, startCompositor,
} from './lib/panel.mjs';
import { privateTree, startProgram, stopProgram, until, waitForControl, waitForPages } from './lib/webview.mjs';

const cleanups = [];
after(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

// The colour of one screen pixel as [r, g, b].
function pixel(x, y) {
  const out = run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']).out;
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return m ? m.slice(1, 4).map(Number) : null;
}
const brightness = (rgb) => (rgb[0] + rgb[1] + rgb[2]) / 3;

// WCAG contrast of two [r, g, b] colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The smallest texts of the panel: their CSS colour against the colour behind them, and, from the
// screen, the text pixel farthest from the background inside the element's box against the
// background pixel beside it.
const SMALL_TEXTS = [['card meta', '.card__time'], ['footer', '.footer__count'], ['file name', '.files__name']];
async function smallTextContrast(strip) {
  const rgb = (c) => (c.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
  // The first opaque background around the element, as CSS gives it.
  const found = (await inPanel(tree0(), `
    const behind = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = getComputedStyle(e).backgroundColor;
        if (c !== 'transparent' && !c.endsWith(', 0)')) return c;
      }
      return 'rgb(255, 255, 255)';
    };
    return ${JSON.stringify(SMALL_TEXTS)}.map(([name, sel]) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { name, color: getComputedStyle(el).color, background: behind(el), box: [r.left, r.top, r.width, r.height] };
    }).filter(Boolean);`)).map((t) => ({ ...t, color: rgb(t.color), background: rgb(t.background) }));
  return found.map((t) => {
    const [x, y, w, h] = t.box.map(Math.round);
    const out = run('import', ['-window', 'root', '-crop', `${w}x${h}+${strip.x + x}+${strip.y + y}`, '-depth', '8', 'txt:-']).out;
    const pixels = [...out.matchAll(/\((\d+),(\d+),(\d+)/g)].map((m) => m.slice(1, 4).map(Number));
    const bg = pixels[0];
    const ink = pixels.reduce((best, p) => (contrast(p, bg) > contrast(best, bg) ? p : best), bg);
    return { ...t, css: contrast(t.color, t.background), screen: contrast(ink, bg) };
  });
}

let currentTree;
const tree0 = () => currentTree;

async function shoot(composited) {
  const tree = privateTree(`panel-look-${composited ? 'composited' : 'plain'}`);
  currentTree = tree;
  const child = startProgram(tree);
  try {
    await waitForControl(tree);
    await waitForPages(tree);
    const transparent = await inPanel(tree, 'return window.__NIMBREL__.window.transparent;');
    assert.equal(transparent, composited, 'the page knows whether its window can be see-through');
    const items = showcaseHistory();
    assert.equal(await importHistory(tree, items), items.length);
    const strip = await showAsStrip(tree);
    await until('every card', async () => (await cardIds(tree)).length === items.length);
    await until('the thumbnail', () => inPanel(tree, 'const i = document.querySelector("img.thumb"); return !!i && i.complete && i.naturalWidth > 0;'));
    // The pointer rests on the desktop, not on a card.
    run('xdotool', ['mousemove', String(strip.x + 40), String(strip.y + strip.height - 8)]);
    run('xdotool', ['mousemove', '5', '5']);
    const shots = {};
    for (const theme of ['light', 'dark']) {
      await inPanel(tree, `localStorage.setItem('nimbrel-theme', '${theme}'); document.documentElement.dataset.theme = '${theme}'; return true;`);
      const name = `panel-${theme}-${composited ? 'composited' : 'plain'}`;
      const box = await inPanel(tree, 'const r = document.querySelector("img.thumb").getBoundingClientRect(); return [r.left + r.width * 0.06, r.bottom - r.height * 0.06];');
      const thumb = [strip.x + Math.round(box[0]), strip.y + Math.round(box[1])];
      // An empty corner inside the second card: the cards fade to the theme's surface.
      const cardBox = await inPanel(tree, 'const r = document.querySelectorAll(".card")[1].getBoundingClientRect(); return [r.right - 10, r.bottom - 10];');
      const cardSpot = [strip.x + Math.round(cardBox[0]), strip.y + Math.round(cardBox[1])];
      // The theme's colours fade in over 150 ms and a compositor paints a frame later still (seconds
      // later on a loaded machine): the screenshot is taken once the screen shows the theme and the
      // picture.
      let inside;
      let card;
      let picture;
      await until(`${name} on the screen`, async () => {
        await painted(tree);
        // Inside the frame, beside the grab bar: the page colour of the theme.
        inside = pixel(strip.x + Math.round(strip.width / 2) + 60, strip.y + 4);
        card = pixel(cardSpot[0], cardSpot[1]);
        picture = pixel(thumb[0], thumb[1]);
        // Light means near-white and grey, so that the pale desktop showing through a window not
        // painted yet does not pass for it.
        const light = (c) => Math.min(...c) >= 235 && Math.max(...c) - Math.min(...c) <= 12;
        const themed = [inside, card].every((c) => c && (theme === 'light' ? light(c) : brightness(c) < 60));
        // The sample picture is a blue-to-violet gradient under a pale card; its corner is gradient.
        const shown = picture && picture[2] > picture[0] + 20;
        return themed && shown;
      }, 30000, 200).catch((e) => {
        screenshotStrip(`${name}-failed`, strip);
        throw new Error(`${e.message}: frame ${inside}, card ${card}, picture ${picture}`);
      });
      shots[theme] = screenshotStrip(name, strip);
      for (const t of await smallTextContrast(strip)) {
        console.log(`${name}: ${t.name} css ${t.css.toFixed(2)}:1 (${t.color} on ${t.background}), screen ${t.screen.toFixed(2)}:1`);
        assert.ok(t.css >= 4.5, `${name}: ${t.name} ${t.css.toFixed(2)}:1`);
      }
      if (composited) {
        // The top-left corner is rounded off: the desktop shows through it.
        const corner = pixel(strip.x + 1, strip.y + 1);
        assert.ok(Math.abs(brightness(corner) - brightness(inside)) > 20, `${name}: corner ${corner} vs ${inside}`);
      }
    }
    const mode = composited ? 'composited' : 'plain';
    // A hovered card shows its delete button without covering the header's texts: the app, the
    // time and the use count stay readable (the pinned "7x" card is the first).
    const hovered = await inPanel(tree, `
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.card__uses'));
      const r = card.getBoundingClientRect();
      return [card.dataset.clipId, r.left + r.width / 2, r.top + r.height / 2];`);
    run('xdotool', ['mousemove', String(strip.x + Math.round(hovered[1])), String(strip.y + Math.round(hovered[2]))]);
    const covered = () => inPanel(tree, `
      const card = document.querySelector('.card[data-clip-id="${hovered[0]}"]');
      const button = card.querySelector('.card__delete');
      if (getComputedStyle(button).opacity !== '1') return null;
      const b = button.getBoundingClientRect();
      return [...card.querySelectorAll('.card__app, .card__time, .card__uses, .badge, .card__digit')].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom;
      }).map((el) => el.className + ' "' + el.textContent + '"');`);
    await until('the delete button shown on the hovered card', async () => (await covered()) !== null, 5000, 100);
    await painted(tree);
    await sleep(200);
    screenshotStrip(`panel-hover-delete-${mode}`, strip);
    assert.deepEqual(await covered(), [], 'the delete button covers texts of the card header');
    run('xdotool', ['mousemove', '5', '5']);

    // At the largest text size every card's text ends inside its card, on a whole line.
    await inPanel(tree, `document.documentElement.style.setProperty('--clip-font-size', '20px'); return true;`);
    await painted(tree);
    await sleep(200);
    screenshotStrip(`panel-font-20-${mode}`, strip);
    const overflowing = await inPanel(tree, `
      return [...document.querySelectorAll('.card .text, .card .link')].map((p) => {
        const body = p.closest('.card__body');
        const b = body.getBoundingClientRect();
        const inner = b.bottom - parseFloat(getComputedStyle(body).paddingBottom);
        const r = p.getBoundingClientRect();
        const lines = r.height / parseFloat(getComputedStyle(p).lineHeight);
        const whole = Math.abs(lines - Math.round(lines)) < 0.05;
        return r.bottom <= inner + 0.5 && r.right <= b.right + 0.5 && whole ? null
          : p.textContent.slice(0, 24) + ': bottom ' + r.bottom.toFixed(1) + ' of ' + inner.toFixed(1) + ', ' + lines.toFixed(2) + ' lines';
      }).filter(Boolean);`);
    assert.deepEqual(overflowing, [], 'card texts at 20 px run out of their cards');
    await inPanel(tree, `document.documentElement.style.removeProperty('--clip-font-size'); return true;`);

    // Wiping the history from the settings announces a null clip: the panel reloads into its
    // empty state instead of adding a card.
    assert.equal(await invokeIn(tree, 'clear_all_clips'), `Deleted ${items.length} clips`);
    await until('the empty state', () => inPanel(tree, 'return !!document.querySelector(".empty__hint") && !document.querySelector(".card");'));
    await painted(tree);
    await sleep(300);
    shots.empty = screenshotStrip(`panel-empty-dark-${composited ? 'composited' : 'plain'}`, strip);
    return shots;
  } finally {
    await stopProgram(child);
    tree.remove();
  }
}

test('the panel on a screen without a compositor', async () => {
  const closeDesktop = await paintDesktop();
  try {
    await shoot(false);
  } finally {
    closeDesktop();
  }
});

test('the panel over the desktop under a compositor', async () => {
  const compositor = await startCompositor();
  cleanups.push(() => compositor.kill());
  cleanups.push(await paintDesktop());
  await shoot(true);
});
