#pragma once

#include <QString>

#include <optional>

namespace tovari::gst {

// Initialises GStreamer once per process, checks that every element the media layer uses is
// installed, and has the process-wide DTLS certificate made ahead of the first offer (making
// it during negotiation doubles the time to the first frame). Returns an error naming the
// missing Debian package(s), or nothing when all is well. Thread-safe; cheap after the first call.
std::optional<QString> ensureRuntime();

}  // namespace tovari::gst
