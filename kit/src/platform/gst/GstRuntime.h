#pragma once

#include "tovari/Result.h"

namespace tovari::gst {

// Initialises GStreamer once per process, checks that every element the media layer uses is
// installed, and has the process-wide DTLS certificate made ahead of the first offer (making
// it during negotiation doubles the time to the first frame). Returns an error naming the
// missing Debian package(s) when not. Thread-safe; cheap after the first call.
Result<void> ensureRuntime();

}  // namespace tovari::gst
