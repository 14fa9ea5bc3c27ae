#pragma once

// JSON form of ICE server records, shared by the configuration and the signaling message.

#include "json/StrictJson.h"
#include "tovari/ICEConfiguration.h"

namespace tovari::iceJson {

json::Json toJson(const ICEConfiguration::Server& server);
std::optional<ICEConfiguration::Server> serverFromJson(const json::Value& value);

json::Json toJson(const std::vector<ICEConfiguration::Server>& servers);
// An array whose every element is a valid server object; anything else gives nothing.
std::optional<std::vector<ICEConfiguration::Server>> serversFromJson(const json::Value& value);

}  // namespace tovari::iceJson
