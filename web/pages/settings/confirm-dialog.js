// The settings page's own modal question. One at a time: a second request while one is open
// resolves false at once.
export class ConfirmDialog {
  constructor(doc, translate) {
    this.doc = doc;
    this.t = translate;
    this.backdrop = doc.getElementById('confirm-backdrop');
    this.dialog = this.backdrop.querySelector('.dialog');
    this.title = doc.getElementById('confirm-title');
    this.message = doc.getElementById('confirm-message');
    this.ok = doc.getElementById('confirm-ok');
    this.cancel = doc.getElementById('confirm-cancel');
    this.pending = null;
    this.ok.addEventListener('click', () => this.#finish(true));
    this.cancel.addEventListener('click', () => this.#finish(false));
    this.backdrop.addEventListener('mousedown', (e) => {
      if (!this.dialog.contains(e.target)) this.#finish(false);
    });
    doc.addEventListener('keydown', (e) => {
      if (this.pending && e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        this.#finish(false);
      }
    }, true);
  }

  get isOpen() {
    return this.pending !== null;
  }

  ask({ title, message, confirmText, cancelText } = {}) {
    if (this.pending) return Promise.resolve(false);
    this.title.textContent = title ?? '';
    this.message.textContent = message ?? '';
    this.ok.textContent = confirmText ?? this.t('common.confirm');
    this.cancel.textContent = cancelText ?? this.t('common.cancel');
    this.returnFocus = this.doc.activeElement;
    this.backdrop.hidden = false;
    this.ok.focus();
    return new Promise((resolve) => {
      this.pending = resolve;
    });
  }

  #finish(answer) {
    const resolve = this.pending;
    if (!resolve) return;
    this.pending = null;
    this.backdrop.hidden = true;
    if (this.returnFocus && typeof this.returnFocus.focus === 'function' && this.doc.contains(this.returnFocus)) {
      this.returnFocus.focus();
    }
    resolve(answer);
  }
}
