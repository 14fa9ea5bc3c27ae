#include "ClientSettings.h"

#include "json/StrictJson.h"
#include "tovari/HIDKeyMap.h"

#include <cstdint>
#include <string>

namespace tovari::server::clientSettings {
namespace {

// Every usage of the keyboard page the table could hold; HID defines none above 0xFF there.
constexpr std::int64_t kLastUsage = 0xFF;

}  // namespace

QByteArray config(const QByteArray& apiKey)
{
    return json::dump(json::Json{{"apiKey", apiKey.toStdString()}});
}

QByteArray keyTable()
{
    json::Json keys = json::Json::object();
    json::Json modifiers = json::Json::object();
    for (std::int64_t usage = 0; usage <= kLastUsage; ++usage) {
        if (const auto code = HIDKeyMap::macVirtualKey(usage))
            keys[std::to_string(usage)] = *code;
        if (const auto name = HIDKeyMap::modifierName(usage))
            modifiers[std::to_string(usage)] = name->toStdString();
    }
    return json::dump(json::Json{{"keys", keys}, {"modifiers", modifiers}});
}

}  // namespace tovari::server::clientSettings
