/*
 * Converts a file transfer's control message to JSON text and back. encoded writes the kind and
 * the optional name and size. decode reads the same three fields and returns nothing when the text
 * is not a JSON object or the reader reports a bad field.
 */
#include "tovari/FileTransfer.h"

#include "json/StrictJson.h"

namespace tovari {

std::optional<QByteArray> FileTransfer::Control::encoded() const
{
    json::Json object = json::Json::object();
    object["kind"] = json::toStd(kind);
    json::putOptional(object, "name", name);
    json::putOptional(object, "size", size);
    return json::dump(object);
}

std::optional<FileTransfer::Control> FileTransfer::Control::decode(const QString& text)
{
    const auto object = json::parseObject(text.toUtf8());
    if (!object)
        return std::nullopt;
    json::FieldReader reader(*object);
    Control control{
        .kind = reader.requiredString("kind"),
        .name = reader.string("name"),
        .size = reader.integer<std::int64_t>("size"),
    };
    if (!reader.ok())
        return std::nullopt;
    return control;
}

}  // namespace tovari
