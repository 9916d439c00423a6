// Pages are served with nonce and hash sources in their content-security policy, so the browser
// ignores 'unsafe-inline' for them: inline event handlers, style attributes and javascript: URLs
// would silently stop working. This finds them in a page's markup.

const RAW_TEXT_ELEMENTS = new Set(['script', 'style', 'textarea', 'title']);

function parseAttributes(source) {
  const attributes = [];
  const pattern = /([^\s"'>\/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
  let match;
  while ((match = pattern.exec(source)) !== null) {
    attributes.push({ name: match[1].toLowerCase(), value: match[2] ?? match[3] ?? match[4] ?? '' });
  }
  return attributes;
}

// Returns one entry { tag, attribute, line } for each offending attribute, in document order.
export function findPolicyViolations(html) {
  const violations = [];
  let i = 0;
  const lineAt = (offset) => html.slice(0, offset).split('\n').length;
  while (i < html.length) {
    const lt = html.indexOf('<', i);
    if (lt < 0) break;
    if (html.startsWith('<!--', lt)) {
      const end = html.indexOf('-->', lt + 4);
      i = end < 0 ? html.length : end + 3;
      continue;
    }
    const open = /^<([a-zA-Z][a-zA-Z0-9-]*)/.exec(html.slice(lt, lt + 64));
    if (!open) {
      i = lt + 1;
      continue;
    }
    // The tag ends at the first '>' outside a quoted attribute value.
    let j = lt + open[0].length;
    let quote = null;
    for (; j < html.length; j++) {
      const c = html[j];
      if (quote) {
        if (c === quote) quote = null;
      } else if (c === '"' || c === "'") {
        quote = c;
      } else if (c === '>') {
        break;
      }
    }
    const tag = open[1].toLowerCase();
    for (const { name, value } of parseAttributes(html.slice(lt + open[0].length, j))) {
      const javascriptUrl = /^\s*javascript:/i.test(value);
      if (name.startsWith('on') || name === 'style' || javascriptUrl) {
        violations.push({ tag, attribute: name, line: lineAt(lt) });
      }
    }
    i = j + 1;
    if (RAW_TEXT_ELEMENTS.has(tag)) {
      const close = html.toLowerCase().indexOf(`</${tag}`, i);
      i = close < 0 ? html.length : close;
    }
  }
  return violations;
}
