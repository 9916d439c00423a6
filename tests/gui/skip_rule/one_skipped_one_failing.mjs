import assert from 'node:assert/strict';
import { test } from 'node:test';

test('is skipped', (t) => { t.skip('nothing to check here'); });
test('fails', () => { assert.equal(1, 2); });
