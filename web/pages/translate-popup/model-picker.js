// The model picker: the chosen model with its provider badge and cost, the list that drops down
// from it, and a pick, which is saved and translates the text again.
import { t } from '/i18n.js';
import { invoke } from '../shared/bridge.js';
import { PHASE, costLabel, dropdownPlacement, providerIcon, providerMark } from './logic.js';
import { $, popup, session } from './state.js';
import { startTranslation } from './translation.js';

const doc = document;

export function drawModel() {
  const { models, currentModel } = popup;
  const model = models.find((m) => m.id === currentModel);
  const icon = model ? providerIcon(doc, model.provider) : null;
  $('model-icon').replaceChildren(...(icon ? [icon] : []));
  $('model-icon').hidden = !icon;
  $('model-name').textContent = model ? model.name : (models.length ? '' : t('translatePopup.noModels'));
  $('model-cost').textContent = model ? costLabel(model.cost_multiplier) : '';
  const list = $('model-list');
  list.replaceChildren();
  const anyIcon = models.some((m) => providerMark(m.provider));
  for (const m of models) {
    const item = doc.createElement('button');
    item.type = 'button';
    item.className = 'model-item';
    item.setAttribute('role', 'option');
    item.setAttribute('aria-selected', String(m.id === currentModel));
    // Entries without a badge keep an empty slot of the same width, so the names stay aligned.
    if (anyIcon) {
      const slot = doc.createElement('span');
      slot.className = 'provider-slot';
      const badge = providerIcon(doc, m.provider);
      if (badge) slot.append(badge);
      item.append(slot);
    }
    const name = doc.createElement('span');
    name.className = 'model-item-name';
    name.textContent = m.name;
    const cost = doc.createElement('span');
    cost.className = 'cost';
    cost.textContent = costLabel(m.cost_multiplier);
    item.append(name, cost);
    item.addEventListener('click', () => pickModel(m.id));
    list.append(item);
  }
}

function pickModel(id) {
  $('model-list').hidden = true;
  if (id === popup.currentModel) return;
  popup.currentModel = id;
  drawModel();
  invoke('translate_save_model', { model: id }).catch((e) => console.error('translate_save_model failed:', e));
  if (session.originalText && session.phase !== PHASE.NOTICE) startTranslation(session.originalText);
}

export function toggleModelList() {
  const list = $('model-list');
  if (!list.hidden) {
    list.hidden = true;
    return;
  }
  list.hidden = false;
  list.style.height = 'auto';
  const natural = list.scrollHeight;
  const place = dropdownPlacement($('model-trigger').getBoundingClientRect(), natural, window.innerHeight);
  list.style.top = `${place.top}px`;
  list.style.height = `${place.height}px`;
}

// The models the program offers, on the saved one (else the first).
export async function loadModels() {
  try {
    popup.models = await invoke('translate_get_models');
    if (!Array.isArray(popup.models)) popup.models = [];
  } catch {
    popup.models = [];
  }
  let saved = '';
  try {
    const settings = await invoke('translate_get_settings');
    saved = settings && typeof settings.model === 'string' ? settings.model : '';
  } catch { /* the first model then */ }
  const { models } = popup;
  popup.currentModel = models.some((m) => m.id === saved) ? saved : (models[0] ? models[0].id : null);
  drawModel();
}
