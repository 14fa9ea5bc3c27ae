#pragma once

#include <QString>
#include <QStringList>

namespace tovari {

// Pictures of the host's interface for its documentation and visual checks: the popover idle,
// waiting, asking for approval and streaming, and the settings, each from a controller of its own that works with
// nothing outside the process (no keyring, no network, both permissions granted), written as
// PNG files into `folder`. A file that cannot be made or written is skipped without a word.
// Drawn at the application's scale: the program renders them at 2, offscreen, in software.
// Main thread; needs a GUI application. The names of the files it writes.
QStringList runSnapshots(const QString& folder);

}  // namespace tovari
