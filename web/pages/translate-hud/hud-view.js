// The HUD's text and look for each state of the silent translation.
const KEYS = {
  translating: 'translateHud.translating',
  done: 'translateHud.done',
  no_selection: 'translateHud.noSelection',
  too_long: 'translateHud.tooLong',
  login_required: 'translateHud.loginRequired',
  failed: 'translateHud.failed',
  paste_failed: 'translateHud.pasteFailed',
};

// A state outside the table shows as a failure.
export function hudView(state) {
  const key = KEYS[state] ?? KEYS.failed;
  const error = !(state === 'translating' || state === 'done');
  return { key, error };
}
