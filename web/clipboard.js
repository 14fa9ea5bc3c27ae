// Clipboard text both ways between this browser and the computer. The host's clipboard
// channel carries the whole clipboard text, in UTF-8, one text message per change. The
// browser's clipboard is used through the async clipboard API where the page may (a secure
// context, with the user's leave); where it may not, the panel's text box is the clipboard:
// the computer's text shows there to be copied, and text pasted there is sent on request.

export const CLIPBOARD_CHANNEL = 'tovari-clipboard';
// The most the host takes or sends, in UTF-8 bytes.
export const MAX_CLIPBOARD_BYTES = 262144;

const utf8 = new TextEncoder();

// Whether `text` may go to the host, and why not: null when it may.
export function clipboardRefusal(text) {
  if (typeof text !== 'string' || text.length === 0) return 'empty';
  if (utf8.encode(text).length > MAX_CLIPBOARD_BYTES) return 'too-large';
  return null;
}

const REFUSALS = {
  empty: 'Nothing to send: the clipboard holds no text.',
  'too-large': `Too large for the computer's clipboard (at most ${MAX_CLIPBOARD_BYTES / 1024} KiB).`,
};

// Characters as a reader counts them, the way the host's log does.
function characters(text) {
  if (typeof Intl.Segmenter !== 'function') return [...text].length;
  let count = 0;
  for (const _ of new Intl.Segmenter().segment(text)) count++;
  return count;
}

async function readAllowed() {
  try {
    return (await navigator.permissions.query({ name: 'clipboard-read' })).state === 'granted';
  } catch {
    return false;  // a browser that does not know the permission asks at every read
  }
}

export class ClipboardPanel {
  // Elements: `box` (textarea), `status`, `sendBrowser` and `sendBox` buttons, and `panel`,
  // shown when the browser refuses.
  constructor({ panel, box, status, sendBrowser, sendBox }) {
    this.elements = { panel, box, status, sendBrowser, sendBox };
    this.channel = null;
    this.lastRemote = null;  // the computer's latest text, never sent back to it
    this.lastSent = null;
    this.listeners = [
      [sendBrowser, 'click', () => this.sendBrowserClipboard(true)],
      [sendBox, 'click', () => this.send(box.value, 'the text box')],
      // Back in this window: the user may have copied something elsewhere meanwhile.
      [window, 'focus', () => this.sendBrowserClipboard(false)],
    ];
    for (const [target, type, handler] of this.listeners) target.addEventListener(type, handler);
    this.say('');
  }

  // The session is over: its clipboard text is not left in the page.
  detach() {
    for (const [target, type, handler] of this.listeners) target.removeEventListener(type, handler);
    this.channel = null;
    this.elements.box.value = '';
    this.say('');
  }

  // The host's clipboard channel, once it has opened.
  attach(channel) {
    this.channel = channel;
    channel.addEventListener('message', (event) => {
      if (typeof event.data === 'string') this.received(event.data);
    });
  }

  say(text) {
    this.elements.status.textContent = text;
  }

  // The fallback: the panel is shown with the reason.
  refused(text) {
    this.elements.panel.hidden = false;
    this.say(text);
  }

  received(text) {
    this.lastRemote = text;
    this.elements.box.value = text;
    const what = `Copied on the computer (${characters(text)} characters)`;
    if (!navigator.clipboard?.writeText) {
      this.refused(`${what}. This browser gives no clipboard access here: copy it from the box.`);
      return;
    }
    navigator.clipboard.writeText(text).then(
      () => this.say(`${what}: in this browser's clipboard.`),
      () => this.refused(`${what}. The browser did not allow writing its clipboard: copy it from the box.`));
  }

  // Reads this browser's clipboard and sends its text when it is new. `asked`: the user
  // pressed the button, so a refusal is shown, and the same text is sent again.
  async sendBrowserClipboard(asked) {
    if (!this.channel) return;
    if (!navigator.clipboard?.readText) {
      if (asked) this.refused('This browser gives no clipboard access here: paste into the box and send it.');
      return;
    }
    // Unasked, only where the user has already allowed it: no prompt each time the window
    // comes back.
    if (!asked && !(await readAllowed())) return;
    let text;
    try {
      text = await navigator.clipboard.readText();
    } catch {
      if (asked) this.refused('The browser did not allow reading its clipboard: paste into the box and send it.');
      return;
    }
    if (!asked && (text === this.lastRemote || text === this.lastSent || text === '')) return;
    this.send(text, "this browser's clipboard");
  }

  send(text, from) {
    const refusal = clipboardRefusal(text);
    if (refusal) {
      this.refused(REFUSALS[refusal]);
      return false;
    }
    if (!this.channel || this.channel.readyState !== 'open') {
      this.say('Not connected.');
      return false;
    }
    this.channel.send(text);
    this.lastSent = text;
    this.say(`Sent ${from} to the computer (${characters(text)} characters).`);
    return true;
  }
}
