// What the translate popup holds between events: the translation session and the page's own
// choices.
import { PopupSession } from './logic.js';

export const session = new PopupSession();

export const popup = {
  models: [],
  currentModel: null,
  pinned: false,
  signedIn: false,
  noSelectionTimer: null,
  // The text node the streamed translation grows in, while it streams.
  textNode: null,
  lastSize: null,
};

export const $ = (id) => document.getElementById(id);
