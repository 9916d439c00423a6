// The loopback stand-in for the maker's service, one per GUI test file: started on an ephemeral
// port, ended with the test process (it watches its standard input).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const doubleScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../tools/service_double/service_double.py');

export async function startDouble() {
  const child = spawn(fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3', [doubleScript],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = /^PORT (\d+)\n/.exec(text);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error('service double ended')));
  });
  return { child, base: `http://127.0.0.1:${port}` };
}

// A control or service call on the double: GET without a body, POST with one; its JSON answer.
export async function callDouble(base, pathName, body) {
  const r = await fetch(base + pathName, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return r.json();
}
