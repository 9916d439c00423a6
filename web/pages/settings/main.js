// The settings page's script.
import { startSettingsPage } from './page.js';

startSettingsPage();
