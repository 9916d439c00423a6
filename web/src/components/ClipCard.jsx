import React, { memo, useEffect, useMemo, useState, useSyncExternalStore } from 'react';

import { badgeFor, fileRows, linkText, previewText, relativeTime, shortcutDigit } from '../lib/clipFormat.js';
import { moreText } from '../lib/moreText.js';
import { BRIDGE_UNAVAILABLE, assetUrl, makeInvoke } from '../../pages/shared/bridge.js';
import { CloseIcon, FileIcon, LinkIcon, PinIcon } from './icons.jsx';
import { usePanel, useT } from './context.js';

const invoke = makeInvoke(undefined, () => BRIDGE_UNAVAILABLE);

// The card's picture: the cached thumbnail's path from the native side, as an asset address;
// a later "clip-image-updated" for the clip asks again and busts the engine's cache. Until the
// path comes the card shows the placeholder marked as loading, and as failed when there is none.
function Thumbnail({ id }) {
  const t = useT();
  const { imageVersions, logger } = usePanel();
  const version = useSyncExternalStore(imageVersions.subscribe, () => imageVersions.get(id));
  const [url, setUrl] = useState(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    invoke('get_clip_thumbnail_path', { id }).then(
      (path) => {
        if (!live) return;
        const src = assetUrl(path, '');
        setUrl(version > 0 ? `${src}?v=${version}` : src);
        setFailed(!src);
      },
      (error) => {
        if (live) {
          setUrl(null);
          setFailed(true);
        }
        logger.error('ClipCard', `get_clip_thumbnail_path failed for clip ${id}`, error);
      },
    );
    return () => {
      live = false;
    };
  }, [id, version, logger]);

  if (!url) return <div className="thumb thumb--placeholder" data-state={failed ? 'failed' : 'loading'} />;
  return (
    <img
      className="thumb"
      src={url}
      alt={t('panel.card.imageAlt')}
      draggable="false"
      onError={() => {
        logger.error('ClipCard', `image load failed for clip ${id} url=${url}`);
        setUrl(null);
        setFailed(true);
      }}
    />
  );
}

// The body depends on the clip alone: a card drawn again for its selection or its time leaves
// the link and file rules, which read the whole text, alone.
// A file card draws a bounded number of names, whatever the length of the list.
function FileList({ clip }) {
  const { i18n } = usePanel();
  useT();
  const { names, more } = fileRows(clip);
  return (
    <ul className="files">
      {names.map((name, i) => (
        <li key={i} className="files__row">
          <FileIcon />
          <span className="files__name" dir="auto">
            {name}
          </span>
        </li>
      ))}
      {more > 0 && <li className="files__more">{moreText(i18n.locale, more)}</li>}
    </ul>
  );
}

const Body = memo(function Body({ clip }) {
  if (clip.content_type === 'image' && clip.has_image) return <Thumbnail id={clip.id} />;
  if (clip.content_type === 'file_path') return <FileList clip={clip} />;
  const link = linkText(clip.text_content);
  if (link !== null) {
    return (
      <p className="link" dir="auto">
        <span className="link__icon">
          <LinkIcon />
        </span>
        {previewText(link)}
      </p>
    );
  }
  // A clip reads in its own direction, whatever the panel's language.
  return (
    <p className={`text${clip.content_type === 'html' ? ' text--sans' : ''}`} dir="auto">
      {previewText(clip.text_content ?? '')}
    </p>
  );
});

export const ClipCard = memo(function ClipCard({ clip, index, selected, now, onSelect, onPaste, onMenu, onDelete }) {
  const t = useT();
  const badge = useMemo(() => badgeFor(clip), [clip]);
  const digit = shortcutDigit(index);
  return (
    <article
      className={`card${selected ? ' card--selected' : ''}`}
      aria-selected={selected}
      data-clip-id={clip.id}
      onClick={(e) => {
        if (!e.ctrlKey && !e.metaKey) onSelect(index);
      }}
      onDoubleClick={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onPaste(clip.id);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        // The menu acts on this card: the selection ring goes to it too.
        onSelect(index);
        onMenu(clip, e.clientX, e.clientY);
      }}
    >
      <div className="card__header">
        {digit && <span className="card__digit">{digit}</span>}
        <span className={`badge badge--${badge.tone}`}>{t(badge.key)}</span>
        <span className="card__meta">
          {clip.is_pinned && (
            <span className="card__pin" title={t('panel.filter.pinned')}>
              <PinIcon />
            </span>
          )}
          {clip.source_app && (
            <span className="card__app" dir="auto">
              {clip.source_app}
            </span>
          )}
          {clip.source_app && <span className="card__dot">·</span>}
          <span className="card__time">{relativeTime(clip.created_at, now)}</span>
          {clip.use_count > 1 && (
            <>
              <span className="card__dot">·</span>
              <span className="card__uses">{clip.use_count}x</span>
            </>
          )}
        </span>
      </div>
      <div className="card__body">
        <Body clip={clip} />
      </div>
      <button
        type="button"
        className="card__delete"
        title={t('panel.card.delete.title')}
        aria-label={t('panel.card.delete.ariaLabel')}
        onClick={(e) => {
          e.stopPropagation();
          onDelete(clip.id);
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        <CloseIcon />
      </button>
    </article>
  );
});
