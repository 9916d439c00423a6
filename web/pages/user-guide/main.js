// The user guide page's script.
import { startUserGuide } from './guide.js';

startUserGuide();
