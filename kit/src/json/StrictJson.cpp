#include "json/StrictJson.h"

namespace tovari::json {

std::optional<Json> parseObject(const QByteArray& bytes)
{
    // No exceptions: a malformed frame from the network is an ordinary event.
    Json value = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

QByteArray dump(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

const Json* FieldReader::find(const char* key) const
{
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> FieldReader::string(const char* key)
{
    const Json* value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_string()) {
        fail();
        return std::nullopt;
    }
    return toQString(value->get_ref<const std::string&>());
}

QString FieldReader::requiredString(const char* key)
{
    auto value = string(key);
    if (!value) {
        fail();
        return {};
    }
    return *value;
}

std::optional<bool> FieldReader::boolean(const char* key)
{
    const Json* value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean()) {
        fail();
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<QStringList> FieldReader::stringArray(const char* key)
{
    const Json* value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_array()) {
        fail();
        return std::nullopt;
    }
    QStringList list;
    list.reserve(static_cast<qsizetype>(value->size()));
    for (const Json& item : *value) {
        if (!item.is_string()) {
            fail();
            return std::nullopt;
        }
        list.append(toQString(item.get_ref<const std::string&>()));
    }
    return list;
}

std::optional<std::int64_t> FieldReader::integralValue(const Json& value, std::int64_t min, std::int64_t max)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        const auto signedNumber = static_cast<std::int64_t>(number);
        if (signedNumber < min || signedNumber > max)
            return std::nullopt;
        return signedNumber;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < min || number > max)
            return std::nullopt;
        return number;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Compare in double before converting: converting an out-of-range double is undefined.
        // 2^63 itself is not an int64, though it equals double(INT64_MAX).
        constexpr double kTwoTo63 = 9223372036854775808.0;
        if (!std::isfinite(number) || std::trunc(number) != number || number >= kTwoTo63
            || number < static_cast<double>(min) || number > static_cast<double>(max))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

Json stringArray(const QStringList& list)
{
    Json array = Json::array();
    for (const QString& item : list)
        array.push_back(toStd(item));
    return array;
}

}  // namespace tovari::json
