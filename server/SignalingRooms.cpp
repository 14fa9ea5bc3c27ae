#include "SignalingRooms.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace tovari::server {
namespace {

constexpr qsizetype kDigestSize = 32;

int lowerHexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// The room must be the lowercase hex SHA-256 of the proof's UTF-8 bytes. The digests are
// compared, in constant time: comparing hex texts would leak how much of a guess is right.
bool hostProofMatches(const std::optional<QString>& room, const std::optional<QString>& proof)
{
    if (!room || !proof || room->size() != 2 * kDigestSize)
        return false;
    std::array<unsigned char, kDigestSize> expected{};
    for (qsizetype i = 0; i < kDigestSize; ++i) {
        const int high = lowerHexValue(room->at(2 * i));
        const int low = lowerHexValue(room->at(2 * i + 1));
        if (high < 0 || low < 0)
            return false;
        expected[static_cast<std::size_t>(i)] = static_cast<unsigned char>(high << 4 | low);
    }
    const QByteArray utf8 = proof->toUtf8();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(utf8.constData(), static_cast<std::size_t>(utf8.size()), digest.data(), &length, EVP_sha256(),
                   nullptr)
            != 1
        || length != kDigestSize)
        return false;
    return CRYPTO_memcmp(expected.data(), digest.data(), expected.size()) == 0;
}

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
    const auto message = SignalMessage::decode(payload);
    if (!message)
        return;
    Member& member = members_[&from];
    switch (member.stage) {
    case Stage::fresh:
        if (is(*message, "join"))
            join(from, member, *message);
        else if (is(*message, "presence"))
            answerPresence(from, payload);
        else
            send(from, error("join-first"));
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
    if (!hostProofMatches(message.room, message.hostProof)) {
        member.stage = Stage::finished;
        send(from, error("bad-host-proof"));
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
    it->userEmail = message.userEmail;
    member.stage = Stage::client;
    member.room = it.key();
    write(QStringLiteral("client joined room ") + shortRoom(member.room));
    send(*it->host, peerJoined(message.clientID, message.userEmail));
}

void SignalingRooms::answerPresence(Connection& from, const QByteArray& payload)
{
    // `rooms` is not a field of the signaling record: read it here, strictly.
    const auto request = nlohmann::json::parse(payload.cbegin(), payload.cend(), nullptr, /*allow_exceptions=*/false);
    if (!request.is_object())
        return;
    const auto rooms = request.find("rooms");
    if (rooms == request.end() || !rooms->is_array())
        return;
    nlohmann::ordered_json online = nlohmann::ordered_json::object();
    for (const auto& room : *rooms) {
        if (!room.is_string())
            return;
        const std::string& name = room.get_ref<const std::string&>();
        online[name] = isHostOnline(QString::fromStdString(name));
    }
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["type"] = "presence";
    reply["online"] = std::move(online);
    const std::string text = reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    from.sendText(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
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
