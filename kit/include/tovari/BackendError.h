#pragma once

#include "tovari/Result.h"

namespace tovari {

// A backend call that failed: the service's own message when it answered with one, else a
// description of what went wrong on the way. Thrown by the account store's coroutines.
class BackendError : public Failure {
public:
    using Failure::Failure;
};

}  // namespace tovari
