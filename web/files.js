// Files both ways on the host's file channel, one file at a time in each direction: a "begin"
// text ({"kind":"begin","name":…,"size":…}), the bytes as binary messages of 16 KiB (the last
// may be shorter), an "end" text ({"kind":"end"}). Sending is paced on the channel's buffered
// amount; received files are offered as downloads.

export const FILE_CHANNEL = 'tovari-file';
export const CHUNK_BYTES = 16384;
// The largest file either side sends or takes (100 MiB).
export const MAX_FILE_BYTES = 104857600;
// Sending pauses while this much is queued on the channel, and goes on once it has drained
// to the low mark.
export const HIGH_WATER_BYTES = 1048576;
export const LOW_WATER_BYTES = 262144;
// Bytes read from the file at once, then cut into chunks.
const READ_BYTES = 1048576;

export const fileControl = Object.freeze({
  begin: (name, size) => JSON.stringify({ kind: 'begin', name, size }),
  end: () => JSON.stringify({ kind: 'end' }),

  // A control text as the host reads it: `kind` a string; `name` and `size` absent or null,
  // or else a string and a whole number. Null for anything else.
  decode(text) {
    let record;
    try {
      record = JSON.parse(text);
    } catch {
      return null;
    }
    if (!record || typeof record !== 'object' || Array.isArray(record) || typeof record.kind !== 'string') return null;
    const name = record.name ?? undefined;
    const size = record.size ?? undefined;
    if (name !== undefined && typeof name !== 'string') return null;
    if (size !== undefined && !Number.isSafeInteger(size)) return null;
    return { kind: record.kind, name, size };
  },
});

// The [start, end) byte ranges of the chunks of a file of `size` bytes.
export function* chunkRanges(size, chunk = CHUNK_BYTES) {
  for (let start = 0; start < size; start += chunk) yield [start, Math.min(size, start + chunk)];
}

// Reassembles the files the host sends, as the host does with ours: a "begin" drops any file
// not finished; bytes outside a file are ignored; a file whose bytes at "end" differ from the
// size announced, or that grows past the limit, is not handed over. No page needed: `onFile`
// gets a Blob.
export class FileAssembler {
  constructor({ onBegin = () => {}, onProgress = () => {}, onFile = () => {}, onError = () => {} } = {}) {
    Object.assign(this, { onBegin, onProgress, onFile, onError });
    this.current = null;
  }

  get receiving() {
    return this.current !== null;
  }

  text(text) {
    const control = fileControl.decode(text);
    if (!control) return;
    if (control.kind === 'begin') this.begin(control);
    else if (control.kind === 'end') this.end();
  }

  begin({ name, size }) {
    this.current = null;
    if (size !== undefined && (size < 0 || size > MAX_FILE_BYTES)) {
      this.onError(name ?? 'file', `too large (${size} bytes)`);
      return;
    }
    this.current = { name: name ?? 'file', size, parts: [], received: 0 };
    this.onBegin(this.current.name, size);
  }

  binary(bytes) {
    const file = this.current;
    if (!file) return;
    if (file.received + bytes.byteLength > MAX_FILE_BYTES) {
      this.current = null;
      this.onError(file.name, 'larger than the limit');
      return;
    }
    file.parts.push(bytes);
    file.received += bytes.byteLength;
    this.onProgress(file.name, file.received, file.size);
  }

  end() {
    const file = this.current;
    if (!file) return;
    this.current = null;
    if (file.size !== undefined && file.received !== file.size) {
      this.onError(file.name, `incomplete (${file.received} of ${file.size} bytes)`);
      return;
    }
    this.onFile(file.name, new Blob(file.parts));
  }

  // The sender has gone: the file half received is dropped.
  cancel() {
    this.current = null;
  }
}

// Waits until the channel has drained to its low mark, or has closed.
function drained(channel) {
  return new Promise((resolve) => {
    const done = () => {
      channel.removeEventListener('bufferedamountlow', done);
      channel.removeEventListener('close', done);
      resolve();
    };
    channel.addEventListener('bufferedamountlow', done);
    channel.addEventListener('close', done);
  });
}

// Sends one file (a File or Blob with a name) on an open channel and resolves once all of it
// has left. `progress(sent, total)` follows it; rejects when the channel closes on the way.
export async function sendFile(channel, file, name, progress = () => {}) {
  if (file.size > MAX_FILE_BYTES) throw new Error(`too large (at most ${MAX_FILE_BYTES / 1048576} MiB)`);
  const open = () => {
    if (channel.readyState !== 'open') throw new Error('the connection closed');
  };
  open();
  channel.bufferedAmountLowThreshold = LOW_WATER_BYTES;
  channel.send(fileControl.begin(name, file.size));
  let sent = 0;
  progress(sent, file.size);
  for (let offset = 0; offset < file.size; offset += READ_BYTES) {
    const block = new Uint8Array(await file.slice(offset, Math.min(file.size, offset + READ_BYTES)).arrayBuffer());
    for (const [start, end] of chunkRanges(block.byteLength)) {
      while (channel.bufferedAmount >= HIGH_WATER_BYTES && channel.readyState === 'open') await drained(channel);
      open();
      channel.send(block.subarray(start, end));
      sent += end - start;
    }
    progress(sent, file.size);
  }
  open();
  channel.send(fileControl.end());
  // Sent once everything has left this browser: the wire has no receipt, and a session closed
  // before then would cut the file short.
  channel.bufferedAmountLowThreshold = 0;
  while (channel.bufferedAmount > 0 && channel.readyState === 'open') await drained(channel);
  open();
}

const sizeText = (bytes) =>
  bytes >= 1048576 ? `${(bytes / 1048576).toFixed(1)} MiB` : bytes >= 1024 ? `${Math.round(bytes / 1024)} KiB` : `${bytes} bytes`;

// The page's side: a button and drops on the picture to send, a list of transfers with their
// progress, and a download link for each file received.
export class FilesPanel {
  // Elements: `pick` (a file input), `dropTarget`, `list` (where transfers are shown).
  constructor({ pick, dropTarget, list }) {
    this.elements = { pick, dropTarget, list };
    this.channel = null;
    this.outgoing = [];  // files waiting their turn
    this.sending = false;
    this.urls = [];
    this.incoming = null;  // the list entry of the file being received
    this.assembler = new FileAssembler({
      onBegin: (name, size) => {
        this.incoming = this.entry('in', name, size);
      },
      onProgress: (name, received, size) => this.incoming?.progress(received, size ?? received),
      onFile: (name, blob) => {
        this.incoming?.offer(blob, name, this.keep(URL.createObjectURL(blob)));
        this.incoming = null;
      },
      onError: (name, reason) => {
        (this.incoming ?? this.entry('in', name)).fail(reason);
        this.incoming = null;
      },
    });
    const onDrop = (event) => {
      if (!event.dataTransfer?.types.includes('Files')) return;
      event.preventDefault();
      this.queue([...event.dataTransfer.files]);
    };
    const onDragOver = (event) => {
      if (!event.dataTransfer?.types.includes('Files')) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    };
    const onPick = () => {
      this.queue([...pick.files]);
      pick.value = '';
    };
    this.listeners = [[dropTarget, 'dragover', onDragOver], [dropTarget, 'drop', onDrop], [pick, 'change', onPick]];
    for (const [target, type, handler] of this.listeners) target.addEventListener(type, handler);
  }

  keep(url) {
    this.urls.push(url);
    return url;
  }

  detach() {
    for (const [target, type, handler] of this.listeners) target.removeEventListener(type, handler);
    this.channel = null;
    this.assembler.cancel();
    for (const url of this.urls) URL.revokeObjectURL(url);
    this.urls = [];
    this.elements.list.replaceChildren();
  }

  // The host's file channel, once it has opened (again, after a reconnection).
  attach(channel) {
    this.channel = channel;
    this.assembler.cancel();
    this.incoming?.fail('the connection closed');
    this.incoming = null;
    channel.addEventListener('message', (event) => {
      if (typeof event.data === 'string') this.assembler.text(event.data);
      else this.assembler.binary(new Uint8Array(event.data));
    });
    this.next();
  }

  queue(files) {
    for (const file of files) this.outgoing.push({ file, entry: this.entry('out', file.name, file.size) });
    this.next();
  }

  async next() {
    if (this.sending || !this.outgoing.length || this.channel?.readyState !== 'open') return;
    this.sending = true;
    const { file, entry } = this.outgoing.shift();
    try {
      await sendFile(this.channel, file, file.name, (sent, total) => entry.progress(sent, total));
      entry.done();
    } catch (error) {
      entry.fail(error.message);
    } finally {
      this.sending = false;
    }
    this.next();
  }

  // One transfer in the list: direction "in" or "out", its name and a progress bar.
  entry(direction, name, size) {
    const item = document.createElement('li');
    item.className = `transfer ${direction}`;
    const label = document.createElement('span');
    label.className = 'name';
    label.textContent = `${direction === 'in' ? '⬇' : '⬆'} ${name}${size === undefined ? '' : ` (${sizeText(size)})`}`;
    const bar = document.createElement('progress');
    bar.max = 1;
    bar.value = 0;
    const state = document.createElement('span');
    state.className = 'state';
    state.textContent = direction === 'in' ? 'receiving' : 'waiting';
    item.append(label, bar, state);
    this.elements.list.prepend(item);
    item.dataset.state = 'running';
    return {
      progress(done, total) {
        bar.value = total > 0 ? done / total : 1;
        state.textContent = `${Math.floor(bar.value * 100)}%`;
      },
      done() {
        bar.value = 1;
        state.textContent = 'sent';
        item.dataset.state = 'done';
      },
      offer(blob, fileName, url) {
        bar.value = 1;
        const link = document.createElement('a');
        link.href = url;
        link.download = fileName;
        link.className = 'download';
        link.textContent = `Save (${sizeText(blob.size)})`;
        state.replaceChildren(link);
        item.dataset.state = 'done';
      },
      fail(reason) {
        state.textContent = `failed: ${reason}`;
        item.dataset.state = 'failed';
      },
    };
  }
}
