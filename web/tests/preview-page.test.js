// The clip preview's decisions and the shared save names.
import { describe, expect, it } from 'vitest';

import { badgeKey, chooseMode, fileNameOf, formatDuration, recordingSource, videoStatus } from '../pages/shared/preview-logic.js';
import { PREVIEW_DRAW_STYLE, isCommittableDrag } from '../pages/preview/shapes.js';
import { drawShape } from '../public/editor-shapes.js';
import { recordingContext } from './support/recordingCanvas.js';
import '../public/save-utils.js';

const clip = (content_type, text_content, has_image = false) => ({ id: 1, content_type, text_content, has_image });

describe('the preview mode of a clip', () => {
  it.each([
    ['a file clip of one video, any case', clip('file_path', '/home/u/Videos/movie.MP4'), 'video'],
    ['trailing white space around the path', clip('file_path', '  /home/u/a.webm \n'), 'video'],
    ['two paths, the first a video', clip('file_path', '/home/u/a.mp4\n/home/u/b.txt'), 'text'],
    ['a file that is not a video', clip('file_path', '/home/u/report.pdf'), 'text'],
    ['a text that names a video', clip('text', '/home/u/a.mp4'), 'text'],
    ['a picture', clip('image', null, true), 'image'],
    ['a picture clip without its picture', clip('image', null, false), 'text'],
    ['rich text', clip('html', 'plain'), 'text'],
  ])('%s', (_what, c, mode) => {
    expect(chooseMode(c)).toBe(mode);
  });

  it('names the badges, passing unknown types through', () => {
    expect(badgeKey('html')).toBe('preview.type.rich');
    expect(badgeKey('file_path')).toBe('preview.type.file');
    expect(badgeKey('sticker')).toBeNull();
  });

  it('writes the video status as m:ss and the file name', () => {
    expect(formatDuration(65.9)).toBe('1:05');
    expect(formatDuration(3)).toBe('0:03');
    expect(fileNameOf('C:\\clips\\a.mov')).toBe('a.mov');
    expect(videoStatus(600, '/v/b.mkv')).toBe('10:00 — b.mkv');
  });

  it.each([[3, 3, false], [4, 0, true], [0, -4, true], [-3, 3, false]])('a drag of (%d, %d) adds a shape: %s', (dx, dy, adds) => {
    expect(isCommittableDrag(10, 10, 10 + dx, 10 + dy)).toBe(adds);
  });
});

describe('the preview\'s shapes', () => {
  const drawPreviewShape = (ctx, shape, k) => drawShape(ctx, shape, k, PREVIEW_DRAW_STYLE);

  it('ends an arrow in a filled triangle of 12 px sides at the end point', () => {
    const ctx = recordingContext();
    drawPreviewShape(ctx, { tool: 'arrow', color: '#00ff00', width: 2, x1: 0, y1: 0, x2: 100, y2: 0 }, 2);
    const [line] = ctx.named('stroke');
    expect(line.state.lineWidth).toBe(4);
    const [head] = ctx.named('fill');
    expect(head.state.fillStyle).toBe('#00ff00');
    const corners = ctx.named('lineTo').slice(1).map((c) => c.args.map((v) => Math.round(v * 100) / 100));
    const side = 24;
    expect(corners).toEqual([
      [Math.round((100 - side * Math.cos(0.4)) * 100) / 100, Math.round(-side * Math.sin(0.4) * 100) / 100],
      [Math.round((100 - side * Math.cos(0.4)) * 100) / 100, Math.round(side * Math.sin(0.4) * 100) / 100],
    ]);
  });

  it.each([
    ['rect', { x1: 10, y1: 40, x2: 2, y2: 4 }],
    ['circle', { x1: 0, y1: 0, x2: 20, y2: 10 }],
    ['text', { x1: 5, y1: 6, x2: 5, y2: 6, text: 'a\nb', fontSize: 16 }],
  ])('draws a %s as the screenshot editor does', (tool, at) => {
    const shape = { tool, color: '#123456', width: 3, ...at };
    const preview = recordingContext();
    drawPreviewShape(preview, shape, 1.5);
    const editor = recordingContext();
    drawShape(editor, shape, 1.5);
    expect(preview.calls).toEqual(editor.calls);
    expect(preview.painted().length).toBeGreaterThan(0);
  });
});

describe('save names', () => {
  const at = new Date(2025, 1, 3, 9, 5, 7);
  it('stamps local time without colons', () => {
    expect(globalThis.humanTimestamp(at)).toBe('2025-02-03_09-05-07');
  });
  it.each([
    ['/v/clip.MOV', 'recording-2025-02-03_09-05-07.mov'],
    ['/v/clip', 'recording-2025-02-03_09-05-07.mp4'],
    ['/v/clip.tar.MKV ', 'recording-2025-02-03_09-05-07.mkv'],
  ])('a video from %s is saved as %s', (source, name) => {
    expect(globalThis.nbSaveNames.videoSaveName(source, at)).toBe(name);
  });
  it('pictures are PNG screenshots', () => {
    expect(globalThis.nbSaveNames.imageSaveName(at)).toBe('screenshot-2025-02-03_09-05-07.png');
  });
});

describe('reading a video into a blob', () => {
  const response = (sizes) => {
    let i = 0;
    let cancelled = false;
    return {
      ok: true,
      get cancelled() { return cancelled; },
      body: {
        getReader: () => ({
          read: async () => (i < sizes.length ? { done: false, value: new Uint8Array(sizes[i++]) } : { done: true }),
          cancel: async () => { cancelled = true; },
        }),
      },
    };
  };
  it('reads a body up to the limit', async () => {
    const { blobUrlOf } = await import('../pages/shared/preview-logic.js');
    expect(await blobUrlOf(response([10, 20]), 30)).toMatch(/^blob:/);
  });
  it('stops reading a body past the limit', async () => {
    const { blobUrlOf } = await import('../pages/shared/preview-logic.js');
    const r = response([10, 20, 5]);
    expect(await blobUrlOf(r, 30)).toBeNull();
    expect(r.cancelled).toBe(true);
    expect(await blobUrlOf({ ok: false }, 30)).toBeNull();
  });
});

describe('the recording preview\'s video source', () => {
  const stream = 'http://127.0.0.1:40000/00112233445566778899aabbccddeeff/recording_1.mp4';

  it.each([
    ['the loopback stream when offered', { path: '/r/recording_1.mp4', url: stream },
      { src: stream, blobUrl: '', crossOrigin: 'anonymous' }, []],
    ['the whole file as a blob without a stream', { path: '/r/recording_1.mp4', url: null },
      { src: 'blob:1', blobUrl: 'blob:1', crossOrigin: null }, ['/r/recording_1.mp4']],
    ['the blob also for an empty address', { path: '/r/a.mp4', url: '' },
      { src: 'blob:1', blobUrl: 'blob:1', crossOrigin: null }, ['/r/a.mp4']],
  ])('%s', async (_what, checked, source, read) => {
    const asked = [];
    expect(await recordingSource(checked, async (p) => { asked.push(p); return 'blob:1'; })).toEqual(source);
    expect(asked).toEqual(read);
  });

  it('fails when the file cannot be read whole', async () => {
    await expect(recordingSource({ path: '/r/a.mp4', url: null }, async () => null)).rejects.toThrow('the video could not be read');
  });
});
