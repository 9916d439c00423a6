// The scroll-capture controls page's script: the controls joined to the bridge, in the page's
// language.
import { applyDom, initI18n, t } from '/i18n.js';
import { invokeThrough } from '../shared/bridge.js';
import { startScrollControls } from './controls.js';

const api = window.__NIMBREL__;
const invoke = invokeThrough(window, () => new Error('no bridge'));
const listen = api && api.event ? (name, fn) => api.event.listen(name, fn) : null;
// Localisation loads beside the panel: until then it shows its built-in English.
initI18n().then(() => applyDom()).catch(() => {});
startScrollControls({ win: window, invoke, listen, t });
