// The clip preview page's script.
import { startPreviewPage } from './page.js';

startPreviewPage();
