// The screenshot editor page's script.
import { startEditorPage } from './page.js';

startEditorPage();
