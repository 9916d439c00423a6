import { test } from 'node:test';

test('passes', () => {});
test('is skipped', (t) => { t.skip('nothing to check here'); });
