#pragma once

// The real backends of the desktop session this process runs in: the X display (DISPLAY) for
// screens, input and the clipboard, PulseAudio for the computer's sound, GStreamer for peer
// connections. This is the one place that hands them out; everything else takes the
// interfaces, so tests and other platforms can bring their own.

#include "tovari/EventPoster.h"
#include "tovari/Pasteboard.h"
#include "tovari/PeerConnectionFactory.h"
#include "tovari/Result.h"
#include "tovari/ScreenCapturer.h"

#include <QString>

#include <memory>

namespace tovari {
class AudioDevice;
}

namespace tovari::platform {

// Input into the X display named `display` (DISPLAY when empty) through XTest; why not when
// the display cannot be reached. A display without XTest gives a poster whose isTrusted() is
// false.
Result<std::unique_ptr<EventPoster>> openEventPoster(const QString& display = {});

// The system clipboard: the X display's CLIPBOARD selection through the toolkit. Needs a
// QGuiApplication on the X11 platform plugin (the offscreen one keeps a private clipboard).
// Main thread.
std::unique_ptr<Pasteboard> openPasteboard();

// Screens from the X display, sound from the monitor of PulseAudio's default sink.
ScreenCapturer::Backend captureBackend();

// Peer connections on GStreamer; the sound of every sound track comes from `audioDevice`
// (without one, sound tracks send nothing).
std::shared_ptr<PeerConnectionFactory> peerConnectionFactory(std::shared_ptr<AudioDevice> audioDevice = nullptr);

}  // namespace tovari::platform
