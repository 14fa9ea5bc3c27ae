#pragma once

#include "tovari/Environment.h"
#include "tovari/Result.h"

#include <QUrl>

namespace tovari {

// Whether secrets (the device secret, passwords, tokens) may be sent to `url`: over TLS (wss:,
// https:), or in the clear only to this computer (ws:, http: to 127.0.0.0/8, ::1 or
// "localhost"). Anything else could be read on the way.
bool isSafeForSecrets(const QUrl& url);

// Adds the certificate authorities of the PEM file named by TOVARI_CA_FILE (when set) to those
// every TLS connection of this process trusts, beside the system's, so that a host reaches a
// server whose certificate a private authority signed. Verification itself stays on. An error
// when the file cannot be read or holds no certificate; nothing changes then.
Result<void> trustAuthoritiesFrom(const Environment& environment);

}  // namespace tovari
