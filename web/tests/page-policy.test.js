import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { findPolicyViolations } from '../tools/page-policy.js';

const webRoot = fileURLToPath(new URL('..', import.meta.url));

function htmlFiles(dir) {
  let found = [];
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name === 'dist' || name === 'tests') continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found = found.concat(htmlFiles(path));
    else if (name.endsWith('.html')) found.push(path);
  }
  return found;
}

describe('findPolicyViolations', () => {
  it.each([
    ['an inline click handler', '<button onclick="go()">Go</button>', [['button', 'onclick']]],
    ['an upper-case handler without quotes', '<BODY ONLOAD=init()>', [['body', 'onload']]],
    ['a style attribute', "<div class='a' style='color:red'></div>", [['div', 'style']]],
    ['a javascript: link', '<a href=" JavaScript:void(0)">x</a>', [['a', 'href']]],
    ['several in one page', '<p style="x">\n<img src="a.png" onerror="f()">', [['p', 'style'], ['img', 'onerror']]],
  ])('reports %s', (_name, html, expected) => {
    expect(findPolicyViolations(html).map((v) => [v.tag, v.attribute])).toEqual(expected);
  });

  it.each([
    ['a class and a data attribute', '<div class="onion" data-style="x" title="style=1"></div>'],
    ['a greater-than sign inside a quoted value', '<div title="a > b" class="c"></div>'],
    ['markup inside an inline script', '<script>const t = "<div onclick=\'x\'>";</script>'],
    ['markup inside an inline style element', '<style>/* <p style="x"> */ p { color: red }</style>'],
    ['a commented-out element', '<!-- <button onclick="x()"> -->'],
  ])('accepts %s', (_name, html) => {
    expect(findPolicyViolations(html)).toEqual([]);
  });

  it('gives the line of the offending tag', () => {
    expect(findPolicyViolations('<p>\n\n<span style="x"></span>')[0].line).toBe(3);
  });
});

describe('the pages of the program', () => {
  const pages = htmlFiles(webRoot);

  it('include the panel page', () => {
    expect(pages.map((p) => relative(webRoot, p))).toContain('index.html');
  });

  it.each(pages.map((p) => [relative(webRoot, p), p]))('%s has no inline handler, style attribute or javascript: URL', (_name, path) => {
    expect(findPolicyViolations(readFileSync(path, 'utf8'))).toEqual([]);
  });
});
