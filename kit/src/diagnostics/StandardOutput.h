#pragma once

#include <QString>

namespace tovari {

// Writes one diagnostic line ("[Signaling] …", "[WebRTC] …") to standard output, whole and
// flushed, from any thread.
void printLine(const QString& line);

}  // namespace tovari
