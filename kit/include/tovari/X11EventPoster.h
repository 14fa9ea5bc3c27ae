#pragma once

#include "tovari/EventPoster.h"

#include <QString>

#include <memory>

namespace tovari {

// The event poster of an X11 display (DISPLAY when `display` is empty), injecting through the
// XTest extension. Nothing when the display cannot be reached (`error` then says why); a
// poster on a display without a usable XTest exists but reports isTrusted() false.
std::unique_ptr<EventPoster> openX11EventPoster(QString* error = nullptr, const QString& display = {});

}  // namespace tovari
