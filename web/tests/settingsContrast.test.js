// The settings window's texts reach the WCAG AA contrast of 4.5:1 in both themes, measured from
// the shared theme sheet and the page's own styles: each text colour over the backgrounds behind it,
// in the states it is seen in.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

import { parseRules, textContrast } from './support/cssContrast.js';

const read = (name) => readFileSync(new URL(`../${name}`, import.meta.url), 'utf8');
const pageStyles = /<style>([\s\S]*?)<\/style>/.exec(read('pages/settings.html'))[1];
const rules = parseRules(read('public/theme.css') + pageStyles);

// The body is opaque, so the backdrop under it never shows.
const PAGE = [['body']];
const SIDEBAR = [...PAGE, ['.sidebar']];
const CARD = [...PAGE, ['.card']];
const DIALOG = [...PAGE, ['.dialog']];

const CASES = [
  // Tertiary texts: the smallest and faintest of the page.
  ['version label', [['.version']], SIDEBAR],
  ['card title', [['.card-title']], CARD],
  ['slider scale', [['.slider-scale']], CARD],
  ['field placeholder', [['.text-input::placeholder']], [...CARD, ['.text-input']]],
  ['turned-off hotkey field', [['.hotkey-field', '.hotkey-field.disabled']], [...CARD, ['.hotkey-field']]],
  ['hotkey field button', [['.icon-button']], CARD],
  ['hotkey field button (hovered)', [['.icon-button', '.icon-button:hover']], [...CARD, ['.icon-button', '.icon-button:hover']]],
  ['update details', [['.update-meta']], CARD],
  // Secondary texts beside them.
  ['tab', [['.tab']], SIDEBAR],
  ['tab (hovered)', [['.tab', '.tab:hover']], [...SIDEBAR, ['.tab', '.tab:hover']]],
  ['row hint', [['.row-hint']], CARD],
  ['badge', [['.badge']], [...CARD, ['.badge']]],
  ['theme switch', [['.segment']], [...CARD, ['.segmented']]],
  ['update label', [['.update-pill']], [...CARD, ['.update-pill']]],
  ['dialog message', [['.dialog-message']], DIALOG],
  ['body text', [['body']], PAGE],
  // Texts in the brand, error and success colours (attribute values in single quotes, as the
  // rule parser keeps them).
  ['selected tab', [['.tab', ".tab[aria-selected='true']"]], [...SIDEBAR, ['.tab', ".tab[aria-selected='true']"]]],
  ['link button', [['.link-button']], CARD],
  ['update details link', [['.update-meta a']], CARD],
  ['new version label', [['.update-pill', '.update-pill.is-new']], [...CARD, ['.update-pill', '.update-pill.is-new']]],
  ['primary update button', [['.update-action', ".update-action[data-style='primary']"]], [...CARD, ['.update-action', ".update-action[data-style='primary']"]]],
  ['blue update button', [['.update-action', ".update-action[data-style='blue']"]], [...CARD, ['.update-action', ".update-action[data-style='blue']"]]],
  ['primary button (hovered)', [['.btn-primary', '.btn-primary:hover']], [...CARD, ['.btn-primary', '.btn-primary:hover']]],
  ['account confirmation', [['.account-status', ".account-status[data-kind='ok']"]], CARD],
  ['sync warning', [['.sync-warning']], CARD],
  ['hotkey field while recording', [['.hotkey-field', '.hotkey-field.recording']], [...CARD, ['.hotkey-field', '.hotkey-field.recording']]],
  ['primary button', [['.btn-primary']], [...CARD, ['.btn-primary']]],
  ['update error text', [['.update-error']], [...CARD, [".update-card[data-state='error']"]]],
  ['hotkey refusal', [['.row-hint', '.row-hint.hotkey-error']], CARD],
  ['account error', [['.account-status', ".account-status[data-kind='error']"]], CARD],
  ['danger account button', [['.account-button', '.account-button.danger']], [...CARD, ['.account-button']]],
  ['data result (success)', [['.data-result', ".data-result[data-kind='success']"]], CARD],
  ['data result (error)', [['.data-result', ".data-result[data-kind='error']"]], CARD],
  ['data result link', [['.data-result', '.data-result.is-link']], CARD],
  ['danger button', [['.btn-danger']], CARD],
  ['diagnostics result (success)', [['.diagnostics-status', ".diagnostics-status[data-state='success']"]], CARD],
  ['diagnostics result (error)', [['.diagnostics-status', ".diagnostics-status[data-state='error']"]], CARD],
  ['text link', [['.text-link']], CARD],
];

describe.each(['light', 'dark'])('settings texts in the %s theme', (theme) => {
  const ratios = CASES.map(([name, text, layers]) => [name, textContrast(rules, theme, { text, layers, backdrops: ['#000'] })]);
  if (process.env.NIMBREL_PRINT_CONTRAST) {
    console.log(`${theme}:\n${ratios.map(([n, r]) => `  ${n}: ${r.toFixed(2)}:1`).join('\n')}`);
  }
  it.each(ratios)('%s reaches 4.5:1', (_name, ratio) => {
    expect(ratio).toBeGreaterThanOrEqual(4.5);
  });
});
