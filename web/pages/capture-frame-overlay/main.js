// The capture frame overlay's script.
import { startCaptureFrame } from './frame.js';

startCaptureFrame();
