#include "tovari/InputEvent.h"

#include "json/StrictJson.h"

#include <cmath>

namespace tovari {
namespace {

// A JSON number of any form as a double. Texts, booleans and numbers beyond the double
// range (1e400 parses as infinity) fail the record.
std::optional<double> number(json::FieldReader& reader, const char* key)
{
    const json::Value* value = reader.find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_number() || !std::isfinite(value->get<double>())) {
        reader.fail();
        return std::nullopt;
    }
    return value->get<double>();
}

bool finiteOrAbsent(const std::optional<double>& value)
{
    return !value || std::isfinite(*value);
}

}  // namespace

std::optional<QByteArray> InputEvent::encoded() const
{
    if (!finiteOrAbsent(x) || !finiteOrAbsent(y) || !finiteOrAbsent(dx) || !finiteOrAbsent(dy))
        return std::nullopt;
    json::Json object = json::Json::object();
    object["kind"] = json::toStd(kind);
    json::putOptional(object, "x", x);
    json::putOptional(object, "y", y);
    json::putOptional(object, "button", button);
    json::putOptional(object, "clickCount", clickCount);
    json::putOptional(object, "dx", dx);
    json::putOptional(object, "dy", dy);
    json::putOptional(object, "keyCode", keyCode);
    json::putOptional(object, "down", down);
    if (mods)
        object["mods"] = json::stringArray(*mods);
    json::putOptional(object, "text", text);
    return json::dump(object);
}

std::optional<InputEvent> InputEvent::decode(const QByteArray& bytes)
{
    const auto object = json::parseObject(bytes);
    if (!object)
        return std::nullopt;
    json::FieldReader reader(*object);
    InputEvent event{
        .kind = reader.requiredString("kind"),
        .x = number(reader, "x"),
        .y = number(reader, "y"),
        .button = reader.string("button"),
        .clickCount = reader.integer<std::int64_t>("clickCount"),
        .dx = number(reader, "dx"),
        .dy = number(reader, "dy"),
        .keyCode = reader.integer<std::uint16_t>("keyCode"),
        .down = reader.boolean("down"),
        .mods = reader.stringArray("mods"),
        .text = reader.string("text"),
    };
    if (!reader.ok())
        return std::nullopt;
    return event;
}

}  // namespace tovari
