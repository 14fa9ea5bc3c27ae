// The client's half of the host's offer and answer: the offer applied and answered, the host's
// candidates added (those that come before its offer wait for it), and this browser's own
// candidates sent. The caller hands over the host's messages strictly one after another.

// A host candidate as the browser takes it. The host may leave sdpMid out; the media line
// index alone then names the section. Null when the message carries no candidate line.
// One signaling frame as a message with a string `type`, or null: frames that do not decode
// are ignored, as the host does.
export function signalMessage(data) {
  let message;
  try {
    message = JSON.parse(data);
  } catch {
    return null;
  }
  return message && typeof message.type === 'string' ? message : null;
}

export function remoteCandidate(message) {
  if (typeof message.candidate !== 'string') return null;
  return {
    candidate: message.candidate,
    sdpMid: message.sdpMid ?? null,
    sdpMLineIndex: message.sdpMLineIndex ?? (message.sdpMid == null ? 0 : null),
  };
}

// This browser's candidate as the "candidate" message the host reads; null for the end of
// gathering, which the host is not told.
export function candidateMessage(candidate) {
  if (!candidate?.candidate) return null;
  return {
    type: 'candidate',
    candidate: candidate.candidate,
    sdpMid: candidate.sdpMid ?? undefined,
    sdpMLineIndex: candidate.sdpMLineIndex ?? 0,
  };
}

export class Answerer {
  // `send(message)` puts a signaling message on the socket; `onFailedCandidate(error)` hears of
  // a candidate the browser could not use (the others are still added).
  constructor(pc, send, { onFailedCandidate = () => {} } = {}) {
    this.pc = pc;
    this.send = send;
    this.onFailedCandidate = onFailedCandidate;
    this.earlyCandidates = [];
    pc.addEventListener('icecandidate', (event) => {
      const message = candidateMessage(event.candidate);
      if (message) send(message);
    });
  }

  // Handles "offer" and "candidate"; false for any other message, left to the caller.
  async handle(message) {
    if (message.type === 'offer') {
      await this.pc.setRemoteDescription({ type: 'offer', sdp: message.sdp });
      for (const candidate of this.earlyCandidates.splice(0)) await this.add(candidate);
      await this.pc.setLocalDescription(await this.pc.createAnswer());
      this.send({ type: 'answer', sdp: this.pc.localDescription.sdp });
      return true;
    }
    if (message.type === 'candidate') {
      const candidate = remoteCandidate(message);
      if (!candidate) return true;
      if (this.pc.remoteDescription) await this.add(candidate);
      else this.earlyCandidates.push(candidate);
      return true;
    }
    return false;
  }

  // One unusable candidate must not stop the others.
  add(candidate) {
    return this.pc.addIceCandidate(candidate).catch(this.onFailedCandidate);
  }
}
