#include "SignalingRooms.h"

#include "json/StrictJson.h"
#include "signaling/SignalJson.h"
#include "tovari/DeviceIdentity.h"

#include <string>
#include <utility>
#include <vector>

namespace tovari::server {
namespace {

bool is(const SignalMessage& message, const char* type)
{
    return message.type == QLatin1String(type);
}

void send(Connection& to, const SignalMessage& message)
{
    to.sendText(message.encoded());
}

SignalMessage error(const char* reason)
{
    return SignalMessage{.type = QStringLiteral("error"), .reason = QString::fromLatin1(reason)};
}

SignalMessage peerJoined(const std::optional<QString>& clientID, const std::optional<QString>& userEmail)
{
    return SignalMessage{.type = QStringLiteral("peer-joined"), .clientID = clientID, .userEmail = userEmail};
}

SignalMessage peerLeft()
{
    return SignalMessage{.type = QStringLiteral("peer-left")};
}

// Rooms are device identifiers, not secrets, but a prefix is enough to follow one in the log.
QString shortRoom(const QString& room)
{
    return room.left(12);
}

}  // namespace

SignalingRooms::SignalingRooms(std::vector<ICEConfiguration::Server> iceServers, Log log)
    : iceServers_(std::move(iceServers)), log_(std::move(log))
{
}

void SignalingRooms::received(Connection& from, const QByteArray& payload, bool isBinary)
{
    if (const auto known = members_.find(&from); known != members_.end() && known->second.stage == Stage::finished)
        return;
    // Read once: a presence request's `rooms` is not a field of the signaling record.
    const auto object = json::parseObject(payload);
    if (!object)
        return;
    const auto message = signalJson::fromJson(*object);
    if (!message)
        return;
    Member& member = members_[&from];
    switch (member.stage) {
    case Stage::fresh:
    case Stage::asked:
        if (is(*message, "join")) {
            // Asking counts, refused or not: a refused client may stay and try again later.
            member.stage = Stage::asked;
            join(from, member, *message);
        } else if (is(*message, "presence")) {
            // `rooms` must be an array of texts; anything else is no request and is ignored.
            if (const auto rooms = json::FieldReader(*object).stringArray("rooms")) {
                answerPresence(from, *rooms);
                member.stage = Stage::asked;
            }
        } else {
            send(from, error("join-first"));
        }
        return;
    case Stage::host:
        fromHost(from, member, *message, payload, isBinary);
        return;
    case Stage::client:
        fromClient(from, member, *message, payload, isBinary);
        return;
    case Stage::finished:
        return;
    }
}

void SignalingRooms::disconnected(Connection& connection)
{
    const auto it = members_.find(&connection);
    if (it == members_.end())
        return;
    if (it->second.stage == Stage::host)
        hostLeft(connection, it->second, "closed");
    else if (it->second.stage == Stage::client)
        clientLeft(connection, it->second, "closed");
    members_.erase(it);
}

void SignalingRooms::evictHost(const QString& room)
{
    const auto it = rooms_.find(room);
    if (it == rooms_.end() || !it->host)
        return;
    Connection* const host = it->host;
    hostLeft(*host, members_[host], "unregistered");
    send(*host, error("unregistered-device"));
    host->close(CloseCode::kPolicyViolation);
}

QStringList SignalingRooms::hostedRooms() const
{
    QStringList hosted;
    for (auto it = rooms_.constBegin(); it != rooms_.constEnd(); ++it)
        if (it->host)
            hosted << it.key();
    return hosted;
}

bool SignalingRooms::hasJoined(Connection& connection) const
{
    const auto it = members_.find(&connection);
    return it != members_.end() && it->second.stage != Stage::fresh;
}

bool SignalingRooms::isHostOnline(const QString& room) const
{
    const auto it = rooms_.constFind(room);
    return it != rooms_.constEnd() && it->host;
}

void SignalingRooms::join(Connection& from, Member& member, const SignalMessage& message)
{
    if (message.role == rawValue(SignalingRole::host))
        joinAsHost(from, member, message);
    else if (message.role == rawValue(SignalingRole::client))
        joinAsClient(from, member, message);
    // A join without a known role is not understood, like an unknown type: ignored.
}

void SignalingRooms::joinAsHost(Connection& from, Member& member, const SignalMessage& message)
{
    // The room is the proof's device identifier, compared in constant time.
    if (!message.room || !message.hostProof || !DeviceIdentity::isDeviceIDOf(*message.room, *message.hostProof)) {
        member.stage = Stage::finished;
        send(from, error("bad-host-proof"));
        from.close(CloseCode::kPolicyViolation);
        return;
    }
    if (authority_ && !authority_->admitsHost(*message.room)) {
        member.stage = Stage::finished;
        send(from, error("unregistered-device"));
        from.close(CloseCode::kPolicyViolation);
        return;
    }
    const QString name = *message.room;
    Room& room = rooms_[name];
    Connection* const previous = room.host;
    room.host = &from;
    member.stage = Stage::host;
    member.room = name;

    if (previous) {
        // Usually the same host coming back on a new connection before the old one timed out.
        members_[previous].stage = Stage::finished;
        write(QStringLiteral("host replaced in room ") + shortRoom(name));
        send(*previous, error("replaced"));
        previous->close(CloseCode::kNormal);
        // Whatever the client negotiated with the old host is void.
        if (room.client)
            send(*room.client, peerLeft());
    } else {
        write(QStringLiteral("host joined room ") + shortRoom(name));
    }
    if (!iceServers_.empty())
        send(from, SignalMessage{.type = QStringLiteral("ice-servers"), .iceServers = iceServers_});
    // A client that stayed when the previous host left is announced, so it is not stranded.
    if (room.client)
        send(from, peerJoined(room.clientID, room.userEmail));
}

void SignalingRooms::joinAsClient(Connection& from, Member& member, const SignalMessage& message)
{
    // The address the host shows is the one the token proves, never the client's own claim.
    std::optional<QString> userEmail = message.userEmail;
    if (authority_) {
        const auto verified = message.room && message.accessToken
                                  ? authority_->admitsClient(*message.room, *message.accessToken)
                                  : std::nullopt;
        if (!verified) {
            member.stage = Stage::finished;
            send(from, error("unauthorized"));
            from.close(CloseCode::kPolicyViolation);
            return;
        }
        userEmail = verified;
    }
    const auto it = rooms_.find(message.room.value_or(QString()));
    if (it == rooms_.end() || !it->host) {
        send(from, error("host-offline"));
        return;
    }
    if (it->client) {
        send(from, error("room-busy"));
        return;
    }
    it->client = &from;
    it->clientID = message.clientID;
    it->userEmail = userEmail;
    member.stage = Stage::client;
    member.room = it.key();
    write(QStringLiteral("client joined room ") + shortRoom(member.room));
    send(*it->host, peerJoined(message.clientID, userEmail));
}

void SignalingRooms::answerPresence(Connection& from, const QStringList& rooms)
{
    std::vector<std::pair<std::string, json::Json>> online;
    online.reserve(static_cast<std::size_t>(rooms.size()));
    for (const QString& room : rooms)
        online.emplace_back(json::toStd(room), isHostOnline(room));
    json::Json reply = json::Json::object();
    reply["type"] = "presence";
    // In the order asked, each room once, however many the request names.
    reply["online"] = json::objectInOrder(online);
    from.sendText(json::dump(reply));
}

void SignalingRooms::fromHost(Connection& from, Member& member, const SignalMessage& message,
                              const QByteArray& payload, bool isBinary)
{
    if (is(message, "bye")) {
        hostLeft(from, member, "bye");
        return;
    }
    const bool reject = is(message, "reject");
    if (!reject && !is(message, "offer") && !is(message, "candidate") && !is(message, "await-approval"))
        return;
    const auto it = rooms_.find(member.room);
    if (it == rooms_.end() || it->host != &from || !it->client)
        return;
    Connection* const client = it->client;
    if (isBinary)
        client->sendBinary(payload);
    else
        client->sendText(payload);
    if (reject) {
        // The client is out of the room before its socket has finished closing, so the room
        // is free for the next client at once; the host hears it left, as if by itself.
        clientLeft(*client, members_[client], "rejected");
        client->close(CloseCode::kNormal);
    }
}

void SignalingRooms::fromClient(Connection& from, Member& member, const SignalMessage& message,
                                const QByteArray& payload, bool isBinary)
{
    if (is(message, "bye")) {
        clientLeft(from, member, "bye");
        return;
    }
    if (!is(message, "answer") && !is(message, "candidate"))
        return;
    const auto it = rooms_.find(member.room);
    if (it == rooms_.end() || it->client != &from || !it->host)
        return;
    if (isBinary)
        it->host->sendBinary(payload);
    else
        it->host->sendText(payload);
}

void SignalingRooms::hostLeft(Connection& host, Member& member, const char* why)
{
    member.stage = Stage::finished;
    const auto it = rooms_.find(member.room);
    if (it == rooms_.end() || it->host != &host)
        return;
    it->host = nullptr;
    write(QStringLiteral("host left room %1 (%2)").arg(shortRoom(member.room), QLatin1String(why)));
    // The client stays: the next host to join the room is told about it.
    if (it->client)
        send(*it->client, peerLeft());
    dropRoomIfEmpty(member.room);
}

void SignalingRooms::clientLeft(Connection& client, Member& member, const char* why)
{
    member.stage = Stage::finished;
    const auto it = rooms_.find(member.room);
    if (it == rooms_.end() || it->client != &client)
        return;
    it->client = nullptr;
    it->clientID.reset();
    it->userEmail.reset();
    write(QStringLiteral("client left room %1 (%2)").arg(shortRoom(member.room), QLatin1String(why)));
    if (it->host)
        send(*it->host, peerLeft());
    dropRoomIfEmpty(member.room);
}

void SignalingRooms::dropRoomIfEmpty(const QString& name)
{
    const auto it = rooms_.find(name);
    if (it != rooms_.end() && !it->host && !it->client)
        rooms_.erase(it);
}

void SignalingRooms::write(const QString& line) const
{
    if (log_)
        log_(line);
}

}  // namespace tovari::server
