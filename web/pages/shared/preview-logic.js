// The clip preview's decisions that do not need a page: which mode shows a clip, its badge, and
// the video status line.

export const VIDEO_EXTENSIONS = ['.mp4', '.mov', '.webm', '.avi', '.mkv', '.m4v'];

export function isVideoPath(path) {
  const p = String(path || '').trim().toLowerCase();
  return VIDEO_EXTENSIONS.some((ext) => p.endsWith(ext));
}

// "video" for a file clip naming one video file, "image" for a picture clip with its picture,
// "text" for everything else.
export function chooseMode(clip) {
  if (!clip) return 'text';
  const text = clip.text_content ?? '';
  if (clip.content_type === 'file_path' && text && !/[\r\n]/.test(text.trim()) && isVideoPath(text)) return 'video';
  if (clip.content_type === 'image' && clip.has_image) return 'image';
  return 'text';
}

const BADGES = { text: 'preview.type.text', html: 'preview.type.rich', image: 'preview.type.image', file_path: 'preview.type.file' };

// The locale key of the badge, or null when the type is shown as it is.
export function badgeKey(contentType) {
  return BADGES[contentType] ?? null;
}

export function fileNameOf(path) {
  const p = String(path || '').trim();
  return p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);
}

// m:ss — minutes unpadded, seconds two digits.
export function formatDuration(seconds) {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function videoStatus(seconds, path) {
  return `${formatDuration(seconds)} — ${fileNameOf(path)}`;
}

// Length in UTF-16 code units, as the status line counts it.
export function characterCount(text) {
  return String(text || '').length;
}

// The canvas exported as Base64 PNG without the data-URL prefix.
export function canvasPngBase64(canvas) {
  const url = canvas.toDataURL('image/png');
  return url.slice(url.indexOf(',') + 1);
}

// WebKitGTK's media player does not load the program's own URL schemes: a video is read through
// the asset URL into a blob the player can take. Larger files than this are not read whole.
export const VIDEO_BLOB_LIMIT = 512 * 1024 * 1024;

// A blob URL of the response's body, or null when the body is larger than the limit.
export async function blobUrlOf(response, limit = VIDEO_BLOB_LIMIT, type = 'video/mp4') {
  if (!response.ok) return null;
  const reader = response.body.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel();
      return null;
    }
    chunks.push(value);
  }
  return URL.createObjectURL(new Blob(chunks, { type }));
}

// Where a preview's player takes its video from (the recording preview's checked recording, the
// clip preview's file): the loopback stream when the program offers one (read in parts as it
// plays, its frames readable through CORS), else a blob of the whole file that loadBlob(path)
// reads. { src, blobUrl, crossOrigin }.
export async function recordingSource(checked, loadBlob) {
  if (checked && typeof checked.url === 'string' && checked.url) {
    return { src: checked.url, blobUrl: '', crossOrigin: 'anonymous' };
  }
  const blobUrl = await loadBlob(checked.path);
  if (!blobUrl) throw new Error('the video could not be read');
  return { src: blobUrl, blobUrl, crossOrigin: null };
}
