#pragma once

// Strict reading and compact writing of the JSON wire records.
//
// Reading rules shared by every record: the top level must be an object; a missing key and
// null both mean absent; unknown keys are ignored; a value of the wrong JSON type makes the
// whole record undecodable. Writing leaves absent optional fields out entirely.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovari::json {

// What records are written with. Insertion-ordered, so records come out in field order,
// which reads best in logs and captures; but every insert scans the keys before it, so it is
// never used to read what comes from outside.
using Json = nlohmann::ordered_json;

// What outside input is read into. Its objects are balanced trees: finding or inserting a
// key costs log n, so no frame of many keys can hold the caller for long.
using Value = nlohmann::json;

// Input nested deeper than this is refused. No record comes close, and past it a frame of
// brackets would cost a heap allocation per byte and be a trap for any recursive reader.
inline constexpr int kMaxDepth = 128;

// Parses bytes that must hold exactly one JSON value, nested at most kMaxDepth deep;
// anything else gives nothing. A repeated key keeps its last value.
std::optional<Value> parse(const QByteArray& bytes);
// The same, for bytes that must hold one JSON object.
std::optional<Value> parseObject(const QByteArray& bytes);

// Compact text of a value; invalid UTF-8 cannot occur (all texts come from QString).
QByteArray dump(const Json& value);

inline QString toQString(const std::string& utf8) { return QString::fromStdString(utf8); }
inline std::string toStd(const QString& text) { return text.toStdString(); }

// Reads the fields of one object. Every accessor returns nothing for a missing or null
// key; a present value of the wrong type also returns nothing and marks the reader failed,
// so a decoder reads all its fields and then checks `ok()` once.
class FieldReader {
public:
    explicit FieldReader(const Value& object) : object_(object) {}

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

    // The value under `key`, or null when missing or null (for nested records).
    const Value* find(const char* key) const;

    std::optional<QString> string(const char* key);
    // A required text: missing or null also fails.
    QString requiredString(const char* key);
    std::optional<bool> boolean(const char* key);
    std::optional<QStringList> stringArray(const char* key);

    // An integral number within [min, max]. A float counts when it holds an integral value
    // (1.0), as JSON has one number type; 1.5, out-of-range values and texts fail.
    template <typename Int>
    std::optional<Int> integer(const char* key, Int min = std::numeric_limits<Int>::min(),
                               Int max = std::numeric_limits<Int>::max())
    {
        const Value* value = find(key);
        if (!value)
            return std::nullopt;
        const auto result = integralValue(*value, static_cast<std::int64_t>(min), static_cast<std::int64_t>(max));
        if (!result) {
            fail();
            return std::nullopt;
        }
        return static_cast<Int>(*result);
    }

private:
    static std::optional<std::int64_t> integralValue(const Value& value, std::int64_t min, std::int64_t max);

    const Value& object_;
    bool ok_ = true;
};

// Writers for optional fields: absent values are left out.
inline void putOptional(Json& object, const char* key, const std::optional<QString>& value)
{
    if (value)
        object[key] = toStd(*value);
}

template <typename Int>
void putOptional(Json& object, const char* key, const std::optional<Int>& value)
{
    if (value)
        object[key] = *value;
}

Json stringArray(const QStringList& list);

// An object of keys that came from outside, in the order given, each once: a repeated key
// keeps its first place and value. Linear, where inserting them one by one would scan.
Json objectInOrder(const std::vector<std::pair<std::string, Json>>& entries);

}  // namespace tovari::json
