#include "json/StrictJson.h"

#include <string_view>
#include <unordered_set>

namespace tovari::json {
namespace {

// The library's own document builder, refusing to go deeper than kMaxDepth: returning false
// from an event ends the parse at once.
class BoundedDocument {
public:
    // No exceptions: a malformed frame from the network is an ordinary event.
    explicit BoundedDocument(Value& root) : builder_(root, /*allow_exceptions=*/false) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(Value::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(Value::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(Value::number_float_t value, const Value::string_t& text)
    {
        return builder_.number_float(value, text);
    }
    bool string(Value::string_t& value) { return builder_.string(value); }
    bool binary(Value::binary_t& value) { return builder_.binary(value); }
    bool key(Value::string_t& value) { return builder_.key(value); }
    bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
    bool end_object()
    {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
    bool end_array()
    {
        --depth_;
        return builder_.end_array();
    }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error)
    {
        return builder_.parse_error(position, token, error);
    }

private:
    bool enter() { return ++depth_ <= kMaxDepth; }

    nlohmann::detail::json_sax_dom_parser<Value> builder_;
    int depth_ = 0;
};

}  // namespace

std::optional<Value> parse(const QByteArray& bytes)
{
    Value value;
    BoundedDocument document(value);
    // Strict: nothing but blanks may follow the value.
    if (!Value::sax_parse(bytes.cbegin(), bytes.cend(), &document, Value::input_format_t::json,
                          /*strict=*/true))
        return std::nullopt;
    return std::optional<Value>(std::move(value));
}

std::optional<Value> parseObject(const QByteArray& bytes)
{
    auto value = parse(bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

QByteArray dump(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

const Value* FieldReader::find(const char* key) const
{
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> FieldReader::string(const char* key)
{
    const Value* value = find(key);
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
    const Value* value = find(key);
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
    const Value* value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_array()) {
        fail();
        return std::nullopt;
    }
    QStringList list;
    list.reserve(static_cast<qsizetype>(value->size()));
    for (const Value& item : *value) {
        if (!item.is_string()) {
            fail();
            return std::nullopt;
        }
        list.append(toQString(item.get_ref<const std::string&>()));
    }
    return list;
}

std::optional<std::int64_t> FieldReader::integralValue(const Value& value, std::int64_t min, std::int64_t max)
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

Json objectInOrder(const std::vector<std::pair<std::string, Json>>& entries)
{
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    std::vector<std::pair<const std::string, Json>> unique;
    unique.reserve(entries.size());
    for (const auto& [key, value] : entries) {
        if (seen.insert(key).second)
            unique.emplace_back(key, value);
    }
    // The range constructor takes the entries as they are, without looking for each key.
    return Json(Json::object_t(std::make_move_iterator(unique.begin()), std::make_move_iterator(unique.end())));
}

}  // namespace tovari::json
