#pragma once

#include <libsecret/secret.h>

namespace tovari::secret {

// Items are matched by the attributes `service` and `account` alone, like generic passwords
// elsewhere, so an item written by another tool with the same two attributes is the same item.
const SecretSchema* genericPasswordSchema();

}  // namespace tovari::secret
