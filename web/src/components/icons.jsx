// The panel's icons, drawn inline so that they take the text colour and need no files.
import React from 'react';

const base = (size) => ({
  width: size,
  height: size,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 2,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
  focusable: 'false',
});

export function SearchIcon({ size = 13 }) {
  return (
    <svg {...base(size)}>
      <circle cx="11" cy="11" r="7" />
      <path d="m20 20-3.6-3.6" />
    </svg>
  );
}

export function GearIcon({ size = 14 }) {
  return (
    <svg {...base(size)}>
      <path d="M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z" />
      <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1Z" />
    </svg>
  );
}

export function LinkIcon({ size = 14 }) {
  return (
    <svg {...base(size)}>
      <path d="M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7" />
      <path d="M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7" />
    </svg>
  );
}

export function FileIcon({ size = 12.25 }) {
  return (
    <svg {...base(size)}>
      <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8Z" />
      <path d="M14 3v5h5" />
    </svg>
  );
}

export function PinIcon({ size = 11 }) {
  return (
    <svg {...base(size)} strokeWidth={1.8}>
      <path d="M12 17v5" />
      <path
        fill="currentColor"
        d="M9 3.5h6a1 1 0 0 1 .8 1.6L14.6 6.7v3.6l2.9 2.3c.6.5.3 1.4-.5 1.4H7c-.8 0-1.1-.9-.5-1.4l2.9-2.3V6.7L8.2 5.1A1 1 0 0 1 9 3.5Z"
      />
    </svg>
  );
}

export function CloseIcon({ size = 12 }) {
  return (
    <svg {...base(size)} strokeWidth={2.4}>
      <path d="M6 6l12 12M18 6 6 18" />
    </svg>
  );
}

export function ClipboardIcon({ size = 28 }) {
  return (
    <svg {...base(size)} strokeWidth={1.6}>
      <rect x="6" y="4" width="12" height="17" rx="2.5" />
      <path d="M9 4.5V3.8c0-.4.4-.8.8-.8h4.4c.4 0 .8.4.8.8v.7" />
      <path d="M9 10h6M9 13.5h6M9 17h3.5" />
    </svg>
  );
}

export function NoMatchIcon({ size = 28 }) {
  return (
    <svg {...base(size)} strokeWidth={1.6}>
      <circle cx="11" cy="11" r="7" />
      <path d="m20 20-3.6-3.6M8.5 8.5l5 5M13.5 8.5l-5 5" />
    </svg>
  );
}

// The product's mark: two stacked cards, the front one with a fold. Drawn in dark ink so that
// the dark theme's inversion turns it light.
export function LogoMark({ size = 21 }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <rect x="2.5" y="5.5" width="14" height="16" rx="3.5" fill="#1f2328" opacity="0.35" />
      <rect x="7" y="2.5" width="14.5" height="16.5" rx="3.5" fill="#1f2328" />
      <path d="M10.5 8.5h7.5M10.5 12h7.5M10.5 15.5h4.5" stroke="#ffffff" strokeWidth="1.7" strokeLinecap="round" />
    </svg>
  );
}
