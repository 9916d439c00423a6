// "+N more" under a file card's names. The locale documents have no text for it, so the panel
// keeps its own small table, as the settings page does for its texts that are not in them; a
// locale without an entry reads the English one.
const MORE = {
  'en-US': '+{{count}} more', 'zh-CN': '还有 {{count}} 个', 'zh-TW': '還有 {{count}} 個', 'ja-JP': '他 {{count}} 件',
  'ko-KR': '외 {{count}}개', 'es-ES': '+{{count}} más', 'pt-BR': '+{{count}} mais', 'fr-FR': '+{{count}} de plus',
  'de-DE': '+{{count}} weitere', 'it-IT': '+{{count}} altri', 'ru-RU': 'ещё {{count}}', 'ar-EG': '+{{count}} أخرى',
  'he-IL': '+{{count}} נוספים', 'hi-IN': '+{{count}} और', 'id-ID': '+{{count}} lainnya', 'ms-MY': '+{{count}} lagi',
  'nl-NL': '+{{count}} meer', 'pl-PL': '+{{count}} więcej', 'th-TH': '+อีก {{count}} รายการ',
};

export function moreText(locale, count) {
  let number = String(count);
  try {
    number = new Intl.NumberFormat(locale).format(count);
  } catch {
    // An engine without the locale's number format shows plain digits.
  }
  return (MORE[locale] ?? MORE['en-US']).replace('{{count}}', number);
}
