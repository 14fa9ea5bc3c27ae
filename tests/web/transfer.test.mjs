// The browser client's clipboard and file wire against what the host reads and sends
// (kit/include/tovari/ClipboardSync.h, FileTransfer.h, kit/src/transfer/FileReceiver.cpp).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { clipboardRefusal, MAX_CLIPBOARD_BYTES } from '../../web/clipboard.js';
import { chunkRanges, FileAssembler, fileControl, MAX_FILE_BYTES, sendFile } from '../../web/files.js';

test('clipboard text within the host limit, counted in UTF-8 bytes', () => {
  const cases = [
    { name: 'plain', text: 'hello', expect: null },
    { name: 'empty', text: '', expect: 'empty' },
    { name: 'exactly the limit', text: 'a'.repeat(MAX_CLIPBOARD_BYTES), expect: null },
    { name: 'one byte over', text: 'a'.repeat(MAX_CLIPBOARD_BYTES + 1), expect: 'too-large' },
    // 'é' is one UTF-16 unit but two UTF-8 bytes
    { name: 'two-byte characters over in bytes only', text: 'é'.repeat(MAX_CLIPBOARD_BYTES / 2 + 1), expect: 'too-large' },
    { name: 'two-byte characters at the limit', text: 'é'.repeat(MAX_CLIPBOARD_BYTES / 2), expect: null },
  ];
  for (const c of cases) assert.equal(clipboardRefusal(c.text), c.expect, c.name);
});

test('file control records: encoded as the host decodes them, decoded as strictly as the host does', () => {
  assert.equal(fileControl.begin('report.pdf', 1234), '{"kind":"begin","name":"report.pdf","size":1234}');
  assert.equal(fileControl.end(), '{"kind":"end"}');
  const cases = [
    { text: '{"kind":"begin","name":"a.txt","size":5}', expect: { kind: 'begin', name: 'a.txt', size: 5 } },
    { text: '{"kind":"begin","name":null,"size":null}', expect: { kind: 'begin', name: undefined, size: undefined } },
    { text: '{"kind":"end"}', expect: { kind: 'end', name: undefined, size: undefined } },
    { text: '{"kind":"begin","size":1.5}', expect: null },
    { text: '{"kind":"begin","size":"5"}', expect: null },
    { text: '{"kind":"begin","name":7}', expect: null },
    { text: '{"kind":3}', expect: null },
    { text: '["begin"]', expect: null },
    { text: 'null', expect: null },
    { text: 'not json', expect: null },
  ];
  for (const c of cases) assert.deepEqual(fileControl.decode(c.text), c.expect, c.text);
});

test('chunks of 16 KiB cover a file exactly', () => {
  const cases = [
    { size: 0, expect: [] },
    { size: 1, expect: [[0, 1]] },
    { size: 16384, expect: [[0, 16384]] },
    { size: 16385, expect: [[0, 16384], [16384, 16385]] },
    { size: 40000, expect: [[0, 16384], [16384, 32768], [32768, 40000]] },
  ];
  for (const c of cases) assert.deepEqual([...chunkRanges(c.size)], c.expect, `size ${c.size}`);
});

// Feeds messages ('begin:NAME:SIZE', 'end', or a number of bytes) and records what came out.
async function assemble(messages) {
  const seen = [];
  const assembler = new FileAssembler({
    onFile: (name, blob) => seen.push(['file', name, blob]),
    onError: (name, reason) => seen.push(['error', name, reason]),
  });
  let fill = 0;
  for (const message of messages) {
    if (typeof message === 'number') assembler.binary(new Uint8Array(message).fill(++fill));
    else if (message === 'end') assembler.text(fileControl.end());
    else if (message.startsWith('begin:')) {
      const [, name, size] = message.split(':');
      assembler.text(size === undefined ? JSON.stringify({ kind: 'begin', name }) : fileControl.begin(name, Number(size)));
    } else assembler.text(message);
  }
  return Promise.all(seen.map(async ([kind, name, detail]) =>
    (kind === 'file' ? [kind, name, [...new Uint8Array(await detail.arrayBuffer())]] : [kind, name, detail])));
}

test('received files are reassembled, and handed over only when whole', async () => {
  const cases = [
    { name: 'two chunks', messages: ['begin:a.bin:5', 3, 2, 'end'], expect: [['file', 'a.bin', [1, 1, 1, 2, 2]]] },
    { name: 'empty file', messages: ['begin:e:0', 'end'], expect: [['file', 'e', []]] },
    { name: 'no size announced', messages: ['begin:n', 2, 'end'], expect: [['file', 'n', [1, 1]]] },
    { name: 'shorter than announced', messages: ['begin:cut.bin:10', 5, 'end'],
      expect: [['error', 'cut.bin', 'incomplete (5 of 10 bytes)']] },
    { name: 'bytes outside a file ignored', messages: [4, 'end', 'begin:b:1', 1, 'end'], expect: [['file', 'b', [2]]] },
    { name: 'a new begin drops the unfinished file', messages: ['begin:x:4', 2, 'begin:y:1', 1, 'end'],
      expect: [['file', 'y', [2]]] },
    { name: 'announced over the limit', messages: [`begin:big:${MAX_FILE_BYTES + 1}`, 1, 'end'],
      expect: [['error', 'big', `too large (${MAX_FILE_BYTES + 1} bytes)`]] },
    { name: 'unknown and broken records ignored', messages: ['{"kind":"pause"}', '{', 'begin:c:1', 1, 'end'],
      expect: [['file', 'c', [1]]] },
  ];
  for (const c of cases) assert.deepEqual(await assemble(c.messages), c.expect, c.name);
});

// A data channel stand-in: records what is sent, holds `bufferedAmount` until told to drain,
// as the browser's own does.
class Channel extends EventTarget {
  constructor() {
    super();
    this.readyState = 'open';
    this.bufferedAmount = 0;
    this.bufferedAmountLowThreshold = 0;
    this.sent = [];
    this.mostBuffered = 0;
  }

  send(data) {
    this.sent.push(typeof data === 'string' ? data : data.byteLength);
    if (typeof data !== 'string') this.bufferedAmount += data.byteLength;
    this.mostBuffered = Math.max(this.mostBuffered, this.bufferedAmount);
  }

  drain() {
    this.bufferedAmount = 0;
    this.dispatchEvent(new Event('bufferedamountlow'));
  }
}

test('a file is sent as begin, 16 KiB chunks and end, pausing while a megabyte is queued', async () => {
  const size = 3 * 1048576 + 100;
  const channel = new Channel();
  const progress = [];
  const drainer = setInterval(() => channel.drain(), 1);
  try {
    await sendFile(channel, new Blob([new Uint8Array(size)]), 'big.bin', (sent) => progress.push(sent));
  } finally {
    clearInterval(drainer);
  }
  assert.equal(channel.sent[0], fileControl.begin('big.bin', size));
  assert.equal(channel.sent.at(-1), fileControl.end());
  const chunks = channel.sent.slice(1, -1);
  assert.deepEqual(chunks, [...chunkRanges(size)].map(([start, end]) => end - start));
  assert.ok(channel.mostBuffered <= 1048576 + 16384, `at most one chunk over the high mark: ${channel.mostBuffered}`);
  assert.equal(channel.bufferedAmount, 0, 'done only once everything has left');
  assert.equal(progress.at(-1), size);
  assert.ok(progress.every((value, i) => i === 0 || value >= progress[i - 1]), 'progress only grows');
});

test('a send stops when the channel closes', async () => {
  const channel = new Channel();
  const sending = sendFile(channel, new Blob([new Uint8Array(2 * 1048576)]), 'cut.bin');
  setTimeout(() => {
    channel.readyState = 'closed';
    channel.dispatchEvent(new Event('close'));
  }, 5);
  await assert.rejects(sending, /closed/);
  assert.notEqual(channel.sent.at(-1), fileControl.end());
  const huge = { size: MAX_FILE_BYTES + 1, slice: () => assert.fail('a file over the limit is never read') };
  await assert.rejects(sendFile(new Channel(), huge, 'huge'), /too large/);
});
