// Shown on the parts of the page whose feature is not part of the program yet (the recording
// hotkey is stored but not registered; the account and translation tabs). The text goes away
// with the last of those features, so it is kept here rather than in the locale documents.
const NOT_AVAILABLE_YET = {
  'en-US': 'Not available yet', 'zh-CN': '暂不可用', 'zh-TW': '暫不可用', 'ja-JP': 'まだ利用できません',
  'ko-KR': '아직 사용할 수 없음', 'es-ES': 'Aún no disponible', 'pt-BR': 'Ainda não disponível',
  'fr-FR': 'Pas encore disponible', 'de-DE': 'Noch nicht verfügbar', 'it-IT': 'Non ancora disponibile',
  'ru-RU': 'Пока недоступно', 'ar-EG': 'غير متاح بعد', 'he-IL': 'עדיין לא זמין', 'hi-IN': 'अभी उपलब्ध नहीं',
  'id-ID': 'Belum tersedia', 'ms-MY': 'Belum tersedia', 'nl-NL': 'Nog niet beschikbaar',
  'pl-PL': 'Jeszcze niedostępne', 'th-TH': 'ยังไม่พร้อมใช้งาน',
};

export function notAvailableYet(locale) {
  return NOT_AVAILABLE_YET[locale] ?? NOT_AVAILABLE_YET['en-US'];
}
