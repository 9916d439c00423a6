// Contrast of a page's texts as its style sheet paints them: the colours of the rules that match a
// selector in a theme (the light theme's :root, the dark theme's :root[data-theme='dark']), the
// backgrounds behind a text blended over each other, and the WCAG 2 contrast ratio.

// The top-level rules of a style sheet as [selectors, declarations]; at-rules are skipped.
export function parseRules(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  let i = 0;
  while (i < text.length) {
    const open = text.indexOf('{', i);
    if (open < 0) break;
    const prelude = text.slice(i, open).trim();
    // The matching brace, across nested blocks.
    let depth = 1;
    let j = open + 1;
    for (; j < text.length && depth > 0; j++) {
      if (text[j] === '{') depth++;
      else if (text[j] === '}') depth--;
    }
    const body = text.slice(open + 1, j - 1);
    if (!prelude.startsWith('@')) {
      const declarations = {};
      for (const part of body.split(';')) {
        const colon = part.indexOf(':');
        if (colon < 0) continue;
        declarations[part.slice(0, colon).trim()] = part.slice(colon + 1).trim();
      }
      // Attribute values compare the same in either quote.
      rules.push([prelude.split(',').map((s) => s.trim().replace(/\s+/g, ' ').replace(/"/g, "'")), declarations]);
    }
    i = j;
  }
  return rules;
}

// The prefixes under which a rule applies to a selector in the theme.
const THEME_PREFIXES = {
  light: ['', ':root:not([data-theme=\'dark\']) '],
  dark: ['', '[data-theme=\'dark\'] ', ':root[data-theme=\'dark\'] '],
};

// A theme's custom properties.
export function themeVariables(rules, theme) {
  const vars = {};
  const roots = theme === 'dark' ? [':root', ':root[data-theme=\'dark\']'] : [':root'];
  for (const root of roots) {
    for (const [selectors, decls] of rules) {
      if (!selectors.includes(root)) continue;
      for (const [k, v] of Object.entries(decls)) if (k.startsWith('--')) vars[k] = v;
    }
  }
  return vars;
}

// A property's value for a cascade of selectors (later ones win, as a state selector such as
// `.card:hover` wins over `.card`), or null when no rule sets it.
export function property(rules, theme, cascade, names) {
  let value = null;
  for (const selector of cascade) {
    const wanted = THEME_PREFIXES[theme].map((p) => p + selector);
    for (const [selectors, decls] of rules) {
      if (!selectors.some((s) => wanted.includes(s))) continue;
      for (const name of names) if (decls[name] !== undefined) value = decls[name];
    }
  }
  return value;
}

// An [r, g, b, a] colour from a CSS colour value, resolving var() in the theme.
export function parseColor(value, vars) {
  let v = value.trim();
  for (let n = 0; n < 10 && v.startsWith('var('); n++) {
    const m = v.match(/^var\((--[\w-]+)(?:,\s*(.+))?\)$/);
    if (!m) break;
    v = (vars[m[1]] ?? m[2] ?? '').trim();
  }
  v = v.split(/\s+(?![^(]*\))/)[0];
  if (v === 'transparent') return [0, 0, 0, 0];
  if (v === 'white') return [255, 255, 255, 1];
  if (v === 'black') return [0, 0, 0, 1];
  let m = v.match(/^#([0-9a-f]{3}|[0-9a-f]{6})$/i);
  if (m) {
    const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)).concat(1);
  }
  m = v.match(/^rgba?\(([^)]+)\)$/);
  if (m) {
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [parts[0], parts[1], parts[2], parts[3] ?? 1];
  }
  throw new Error(`not a colour: ${value} (${v})`);
}

// `top` painted over the opaque colour `bottom`.
export function over(top, bottom) {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
}

function luminance(c) {
  const [r, g, b] = c.slice(0, 3).map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// The WCAG 2 contrast ratio of two opaque colours.
export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The lowest contrast of a text on its layers over every backdrop: `text` is a cascade of
// selectors tried in turn for the text colour (an element without its own colour inherits one),
// `layers` the cascades whose backgrounds lie behind the text, bottom first.
export function textContrast(rules, theme, { text, layers, backdrops }) {
  const vars = themeVariables(rules, theme);
  let color = null;
  for (const cascade of text) {
    const value = property(rules, theme, cascade, ['color']);
    if (value !== null && value !== 'inherit') {
      color = parseColor(value, vars);
      break;
    }
  }
  if (!color) throw new Error(`no colour for ${JSON.stringify(text)}`);
  let lowest = Infinity;
  for (const backdrop of backdrops) {
    let behind = parseColor(backdrop, vars);
    for (const cascade of layers) {
      const value = property(rules, theme, cascade, ['background', 'background-color']);
      if (value !== null) behind = over(parseColor(value, vars), behind);
    }
    lowest = Math.min(lowest, contrast(over(color, behind), behind));
  }
  return lowest;
}
