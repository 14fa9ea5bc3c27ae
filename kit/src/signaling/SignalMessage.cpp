/*
 * Encodes and decodes signaling messages as JSON objects. encoded always writes "type" and writes
 * each other field only when it is set, nesting the ICE server list through the shared iceJson
 * helpers. decode parses bytes into an object and hands it to signalJson::fromJson, which other
 * readers also call directly on an object they have already parsed. rawValue gives the wire text
 * of a role.
 */
#include "tovari/SignalMessage.h"

#include "signaling/ICEJson.h"
#include "signaling/SignalJson.h"

namespace tovari {

QString rawValue(SignalingRole role)
{
    switch (role) {
    case SignalingRole::host:
        return QStringLiteral("host");
    case SignalingRole::client:
        return QStringLiteral("client");
    }
    // Reached only for a value outside the two enumerators, and gives an empty string.
    return {};
}

QByteArray SignalMessage::encoded() const
{
    json::Json object = json::Json::object();
    object["type"] = json::toStd(type);
    json::putOptional(object, "room", room);
    json::putOptional(object, "role", role);
    json::putOptional(object, "sdp", sdp);
    json::putOptional(object, "candidate", candidate);
    json::putOptional(object, "sdpMid", sdpMid);
    // The index is read back as a 32-bit integer, so a value outside that range fails decoding.
    json::putOptional(object, "sdpMLineIndex", sdpMLineIndex);
    json::putOptional(object, "reason", reason);
    json::putOptional(object, "hostProof", hostProof);
    json::putOptional(object, "accessToken", accessToken);
    json::putOptional(object, "clientID", clientID);
    json::putOptional(object, "userEmail", userEmail);
    if (iceServers)
        object["iceServers"] = iceJson::toJson(*iceServers);
    return json::dump(object);
}

std::optional<SignalMessage> SignalMessage::decode(const QByteArray& bytes)
{
    const auto object = json::parseObject(bytes);
    return object ? signalJson::fromJson(*object) : std::nullopt;
}

std::optional<SignalMessage> signalJson::fromJson(const json::Value& object)
{
    if (!object.is_object())
        return std::nullopt;
    json::FieldReader reader(object);
    // Only "type" is required. Each read that fails flags the reader instead of returning, and the
    // single check further down rejects the whole message.
    SignalMessage message{
        .type = reader.requiredString("type"),
        .room = reader.string("room"),
        .role = reader.string("role"),
        .sdp = reader.string("sdp"),
        .candidate = reader.string("candidate"),
        .sdpMid = reader.string("sdpMid"),
        .sdpMLineIndex = reader.integer<std::int32_t>("sdpMLineIndex"),
        .reason = reader.string("reason"),
        .hostProof = reader.string("hostProof"),
        .accessToken = reader.string("accessToken"),
        .clientID = reader.string("clientID"),
        .userEmail = reader.string("userEmail"),
        .iceServers = std::nullopt,
    };
    // An absent key leaves iceServers empty, but a present key that is not a valid server array
    // rejects the message rather than just dropping the field.
    if (const json::Value* servers = reader.find("iceServers")) {
        message.iceServers = iceJson::serversFromJson(*servers);
        if (!message.iceServers)
            reader.fail();
    }
    if (!reader.ok())
        return std::nullopt;
    return message;
}

}  // namespace tovari
