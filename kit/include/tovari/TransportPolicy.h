#pragma once

#include <QUrl>

namespace tovari {

// Whether secrets (the device secret, passwords, tokens) may be sent to `url`: over TLS (wss:,
// https:), or in the clear only to this computer (ws:, http: to 127.0.0.0/8, ::1 or
// "localhost"). Anything else could be read on the way.
bool isSafeForSecrets(const QUrl& url);

}  // namespace tovari
