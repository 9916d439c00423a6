// Every text of the panel reaches the WCAG AA contrast of 4.5:1 in both themes, measured from the
// panel's style sheet: the text colour on the backgrounds behind it, in each state the text is
// seen in (hovered cards, the focused search field, the selected card).
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

import { parseRules, textContrast } from './support/cssContrast.js';

const rules = parseRules(readFileSync(new URL('../src/index.css', import.meta.url), 'utf8'));

// The frame is see-through under a compositor (any desktop behind it) and opaque without one.
const FRAME = { layers: [['.panel']], backdrops: ['#000', '#fff'] };
const OPAQUE = { layers: [['.nimbrel-opaque .panel']], backdrops: ['#000'] };
const CARD = [['.card']];
const HOVERED = [['.card', '.card:hover']];
const BODY = [['html']];

function cases() {
  const out = [];
  const add = (name, text, layers, frames = [FRAME, OPAQUE]) => {
    for (const frame of frames) out.push({ name, text, layers: [...frame.layers, ...layers], backdrops: frame.backdrops });
  };
  for (const [state, card] of [['', CARD], [' (hovered card)', HOVERED]]) {
    add(`card meta${state}`, [['.card__meta']], card);
    add(`card digit${state}`, [['.card__digit']], [...card, ['.card__digit']]);
    add(`clip text${state}`, [['.text']], card);
    add(`link${state}`, [['.link']], card);
    add(`file name${state}`, [['.files__name'], BODY[0]], card);
    add(`more files${state}`, [['.files__more']], card);
    for (const tone of ['text', 'html', 'image', 'file', 'json']) {
      add(`${tone} badge${state}`, [[`.badge--${tone}`]], [...card, [`.badge--${tone}`]]);
    }
  }
  add('selected card digit', [['.card__digit', '.card--selected .card__digit']], [['.card', '.card--selected'], ['.card__digit', '.card--selected .card__digit']]);
  add('search text', [['.search__input']], [['.search__input']]);
  add('search placeholder', [['.search__input::placeholder']], [['.search__input']]);
  add('search placeholder (focused)', [['.search__input::placeholder']], [['.search__input', '.search__input:focus']]);
  add('search count', [['.search__count']], [['.search__input'], ['.search__count']]);
  add('search count (focused)', [['.search__count']], [['.search__input', '.search__input:focus'], ['.search__count']]);
  add('filter', [['.filter']], [['.filter']]);
  add('filter (hovered)', [['.filter', '.filter:hover']], [['.filter', '.filter:hover']]);
  add('filter (active)', [['.filter', '.filter--active']], [['.filter', '.filter--active']]);
  add('footer', [['.footer']], [['.footer']]);
  add('clear all', [['.footer__clear']], [['.footer__clear']]);
  add('clear all (hovered)', [['.footer__clear', '.footer__clear:hover']], [['.footer__clear', '.footer__clear:hover']]);
  add('clear all (confirming)', [['.footer__clear', '.footer__clear--confirm']], [['.footer__clear']]);
  add('empty text', [['.empty__text']], []);
  add('empty hint', [['.empty']], []);
  add('toast', [['.toast']], [['.toast']]);
  return out;
}

// The lowest ratio of each text over its frames, for the report of the values.
function table(theme) {
  const lowest = {};
  for (const c of cases()) lowest[c.name] = Math.min(lowest[c.name] ?? Infinity, textContrast(rules, theme, c));
  return lowest;
}

describe.each(['light', 'dark'])('panel texts in the %s theme', (theme) => {
  const ratios = table(theme);
  if (process.env.NIMBREL_PRINT_CONTRAST) {
    console.log(`${theme}:\n${Object.entries(ratios).map(([n, r]) => `  ${n}: ${r.toFixed(2)}:1`).join('\n')}`);
  }
  it.each(Object.entries(ratios))('%s reaches 4.5:1', (_name, ratio) => {
    expect(ratio).toBeGreaterThanOrEqual(4.5);
  });
});
