// How a clip card presents its clip: the type badge, the link and file rules, the relative time.

// The badge of a clip: its locale key and its colour class.
export function badgeFor(clip) {
  switch (clip.content_type) {
    case 'html':
      return { key: 'panel.card.type.rich', tone: 'html' };
    case 'image':
      return { key: 'panel.card.type.image', tone: 'image' };
    case 'file_path':
      return { key: 'panel.card.type.file', tone: 'file' };
    case 'text':
    default: {
      const trimmed = (clip.text_content ?? '').trim();
      if (clip.content_type === 'text' && trimmed.length > 2 && (trimmed[0] === '{' || trimmed[0] === '[')) {
        return { key: 'panel.card.type.json', tone: 'json' };
      }
      return { key: 'panel.card.type.text', tone: 'text' };
    }
  }
}

const LINK = /^https?:\/\/\S+$/;

// A text that is one web address: what the card shows of it, else null. The test looks at the
// trimmed text; the scheme is removed only from the start of the text as it is.
export function linkText(text) {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (trimmed.includes('\n') || !LINK.test(trimmed)) return null;
  return text.replace(/^https?:\/\//, '');
}

// The names a file card lists: per line, the text after its last "/" (a line without one, or
// ending in one, shown whole).
export function fileNames(text) {
  if (typeof text !== 'string') return [];
  return text
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const cut = line.lastIndexOf('/');
      const name = cut < 0 ? line : line.slice(cut + 1);
      return name === '' ? line : name;
    });
}

// At most this many rows on a file card: a list longer than that shows one row fewer of names
// and a last row with the number of the others.
export const FILE_ROWS = 6;

// The names a file card shows and how many it leaves out. The clip's text may be only the start of
// its list; file_count, when known, counts them all.
export function fileRows(clip) {
  const names = fileNames(clip.text_content);
  const total = Number.isInteger(clip.file_count) ? Math.max(clip.file_count, names.length) : names.length;
  const shown = names.slice(0, total > FILE_ROWS ? FILE_ROWS - 1 : FILE_ROWS);
  return { names: shown, more: total - shown.length };
}

// Milliseconds since the epoch of a stored time ("2025-01-02T03:04:05.123456+00:00"); the
// fraction is cut to milliseconds, which every engine parses. NaN when it cannot be read.
export function parseTime(text) {
  if (typeof text !== 'string') return NaN;
  const m = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/.exec(text);
  if (!m) return Date.parse(text);
  const fraction = m[2] ? `.${(m[2] + '00').slice(0, 3)}` : '';
  return Date.parse(`${m[1]}${fraction}${m[3]}`);
}

// "just now", "5m ago", "3h ago", "2d ago", "4mo ago" (fixed English, each unit rounded down).
export function relativeTime(createdAt, nowMs) {
  const then = parseTime(createdAt);
  if (Number.isNaN(then)) return '';
  const seconds = Math.floor((nowMs - then) / 1000);
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d ago`;
  return `${Math.floor(days / 30)}mo ago`;
}

// A card shows at most six lines of about forty characters; the rest of a long text is never
// laid out.
export const PREVIEW_CHARS = 1500;
export function previewText(text) {
  if (typeof text !== 'string') return '';
  return text.length > PREVIEW_CHARS ? text.slice(0, PREVIEW_CHARS) : text;
}

// The shortcut digit of a card: 1 to 9 for the first nine.
export function shortcutDigit(index) {
  return index >= 0 && index < 9 ? String(index + 1) : null;
}

// The hotkey as the empty state names it: "Shift+CmdOrCtrl+V" reads "Shift+Ctrl+V".
export function hotkeyLabel(accelerator) {
  const text = typeof accelerator === 'string' && accelerator.trim() ? accelerator : 'Shift+CmdOrCtrl+V';
  return text
    .split('+')
    .map((part) => {
      const p = part.trim();
      if (/^(cmdorctrl|commandorcontrol|ctrl|control)$/i.test(p)) return 'Ctrl';
      if (/^(super|meta|cmd|command)$/i.test(p)) return 'Super';
      if (/^(alt|option)$/i.test(p)) return 'Alt';
      if (/^shift$/i.test(p)) return 'Shift';
      return p.length === 1 ? p.toUpperCase() : p;
    })
    .join('+');
}
