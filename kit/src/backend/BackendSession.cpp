/*
 * Converts a backend session between the service's JSON and the struct: decode reads either the
 * service's answer or the stored copy, and encoded writes the stored copy under the same field
 * names, so a stored session reads back through decode unchanged.
 */
#include "backend/BackendSession.h"

#include "json/StrictJson.h"

namespace tovari {

std::optional<BackendSession> BackendSession::decode(const QByteArray& json, std::int64_t receivedAt)
{
    const auto object = json::parseObject(json);
    if (!object)
        return std::nullopt;
    json::FieldReader fields(*object);
    BackendSession session;
    session.accessToken = fields.requiredString("access_token");
    session.refreshToken = fields.requiredString("refresh_token");
    const auto expiresIn = fields.integer<std::int64_t>("expires_in", 0);
    const auto expiresAt = fields.integer<std::int64_t>("expires_at", 0);
    const json::Value* user = fields.find("user");
    // Either token missing, a user that is not an object, or neither expiry field present makes
    // the whole answer unusable.
    if (!fields.ok() || !user || !user->is_object() || (!expiresIn && !expiresAt))
        return std::nullopt;
    session.expiresIn = expiresIn.value_or(0);
    // A given expires_at is kept as is; otherwise the lifetime is counted from receivedAt, so
    // expires_in 3600 received at 1000 gives 4600.
    session.expiresAt = expiresAt ? *expiresAt : receivedAt + *expiresIn;

    json::FieldReader userFields(*user);
    session.user.id = userFields.requiredString("id");
    // Accounts made without an address carry an empty one.
    const auto email = userFields.string("email");
    if (!userFields.ok())
        return std::nullopt;
    // An empty address is kept as no address at all.
    if (email && !email->isEmpty())
        session.user.email = email;
    return session;
}

QByteArray BackendSession::encoded() const
{
    json::Json userObject = json::Json::object();
    userObject["id"] = json::toStd(user.id);
    json::putOptional(userObject, "email", user.email);
    json::Json object = json::Json::object();
    object["access_token"] = json::toStd(accessToken);
    object["token_type"] = "bearer";
    object["expires_in"] = expiresIn;
    object["expires_at"] = expiresAt;
    object["refresh_token"] = json::toStd(refreshToken);
    object["user"] = std::move(userObject);
    return json::dump(object);
}

}  // namespace tovari
