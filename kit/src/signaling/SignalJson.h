#pragma once

// The signaling record read from an object already parsed, for readers that look at other
// keys of the same frame too (the server reads a presence request's `rooms`).

#include "json/StrictJson.h"
#include "tovari/SignalMessage.h"

#include <optional>

namespace tovari::signalJson {

// What SignalMessage::decode gives for the bytes of `object`.
std::optional<SignalMessage> fromJson(const json::Value& object);

}  // namespace tovari::signalJson
