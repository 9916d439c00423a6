// The sidebar's tabs: a click or the arrow, Home and End keys select one, and the window opens
// on the tab its address names.

// The tab the page's address names with "tab=<name>" (a tab's data-tab), or null.
export function initialTab(tabs, search) {
  let name = null;
  try {
    name = new URLSearchParams(search || '').get('tab');
  } catch {
    return null;
  }
  return (name && tabs.find((tab) => tab.dataset.tab === name)) || null;
}

export function startTabs(doc, win) {
  const $ = (id) => doc.getElementById(id);
  const tabs = [...doc.querySelectorAll('[role="tab"]')];
  function selectTab(tab, { focus = false } = {}) {
    for (const other of tabs) {
      const active = other === tab;
      other.setAttribute('aria-selected', active ? 'true' : 'false');
      other.tabIndex = active ? 0 : -1;
      const panel = $(other.getAttribute('aria-controls'));
      panel.hidden = !active;
      panel.classList.toggle('active', active);
    }
    $('panels').scrollTop = 0;
    if (focus) tab.focus();
  }

  tabs.forEach((tab, i) => {
    tab.addEventListener('click', () => selectTab(tab));
    tab.addEventListener('keydown', (event) => {
      const n = tabs.length;
      const next = { ArrowDown: (i + 1) % n, ArrowUp: (i - 1 + n) % n, Home: 0, End: n - 1 }[event.key];
      if (next === undefined) return;
      event.preventDefault();
      selectTab(tabs[next], { focus: true });
    });
  });
  // The window opens on a named tab when the program asks for one (the account's tab at the
  // end of a sign-in).
  const asked = initialTab(tabs, win.location && win.location.search);
  if (asked) selectTab(asked);
}
