// The scroll-capture selection overlay's script.
import { startScrollOverlay } from './overlay.js';

startScrollOverlay();
