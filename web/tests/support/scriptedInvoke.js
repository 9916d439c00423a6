import { vi } from 'vitest';

// A scripted native side: answers[command] is a value, a function of the arguments, or an Error
// to reject with (rejections carry the message text, as the bridge does). Every call is recorded
// in `calls` as [command, args].
export function scriptedInvoke(answers = {}) {
  const calls = [];
  const invoke = vi.fn(async (command, args) => {
    calls.push([command, args]);
    const answer = answers[command];
    const value = typeof answer === 'function' ? answer(args) : answer;
    if (value instanceof Error) throw value.message;
    return value ?? null;
  });
  return { invoke, calls };
}
