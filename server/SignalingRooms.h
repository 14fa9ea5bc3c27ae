#pragma once

#include "Connection.h"
#include "RoomAuthority.h"

#include "tovari/ICEConfiguration.h"
#include "tovari/SignalMessage.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tovari::server {

// The signaling rooms: who is host and who is client where, and which message goes to whom.
// Pure logic over `Connection`s, no sockets and no event loop, so that it can be driven by
// tests and a fuzzer. Main thread only; nothing here blocks.
//
// A room is named by its host's device identifier (the SHA-256 of the host's secret) and
// holds at most one host and one client. A connection has one role for its whole life: it
// joins once (failed client joins may be retried), and after "bye", a refusal that closed
// it, a replacement or a rejection it is finished and everything it sends is ignored.
class SignalingRooms {
public:
    using Log = std::function<void(const QString& line)>;

    // `iceServers`, when not empty, are sent to every host that joins. `log` receives one
    // line per join and leave; lines never carry secrets, descriptions or candidates.
    explicit SignalingRooms(std::vector<ICEConfiguration::Server> iceServers = {}, Log log = {});

    // With an authority, a host joins only the room of a registered device ("unregistered-device"
    // otherwise) and a client only with an access token of the device's owner ("unauthorized"
    // otherwise); both refusals close the connection, and the e-mail the host is told is the
    // token's. Without one (the default) every proof-checked host and every client may join.
    // `authority` must outlive the rooms.
    void setAuthority(RoomAuthority* authority) { authority_ = authority; }

    SignalingRooms(const SignalingRooms&) = delete;
    SignalingRooms& operator=(const SignalingRooms&) = delete;

    // One whole message as it arrived: a text message as its UTF-8 bytes, a binary message
    // unchanged. Relayed messages keep both their bytes and their kind.
    void received(Connection& from, const QByteArray& payload, bool isBinary);

    // The connection is gone (closed by either side): its room learns that it left, and the
    // rooms forget it. Nothing is sent to it any more. Unknown connections are ignored.
    void disconnected(Connection& connection);

    // The device of `room` is no longer registered: its host, if any, is told
    // "unregistered-device" and closed, and the room's client hears that it left.
    void evictHost(const QString& room);

    // The rooms that have a host joined.
    QStringList hostedRooms() const;

    // Whether the connection has said what it is for: sent a "join" (admitted or not) or a
    // presence request.
    bool hasJoined(Connection& connection) const;

    // Whether a host is joined in `room`.
    bool isHostOnline(const QString& room) const;

private:
    // `asked`: a join that was refused (the connection may try again) or a presence request.
    enum class Stage { fresh, asked, host, client, finished };
    struct Member {
        Stage stage = Stage::fresh;
        QString room;
    };
    struct Room {
        Connection* host = nullptr;
        Connection* client = nullptr;
        std::optional<QString> clientID;
        std::optional<QString> userEmail;
    };

    void join(Connection& from, Member& member, const SignalMessage& message);
    void joinAsHost(Connection& from, Member& member, const SignalMessage& message);
    void joinAsClient(Connection& from, Member& member, const SignalMessage& message);
    void answerPresence(Connection& from, const QStringList& rooms);
    void fromHost(Connection& from, Member& member, const SignalMessage& message, const QByteArray& payload, bool isBinary);
    void fromClient(Connection& from, Member& member, const SignalMessage& message, const QByteArray& payload,
                    bool isBinary);
    void hostLeft(Connection& host, Member& member, const char* why);
    void clientLeft(Connection& client, Member& member, const char* why);
    void dropRoomIfEmpty(const QString& name);
    void write(const QString& line) const;

    std::vector<ICEConfiguration::Server> iceServers_;
    Log log_;
    RoomAuthority* authority_ = nullptr;
    std::unordered_map<Connection*, Member> members_;
    QHash<QString, Room> rooms_;
};

}  // namespace tovari::server
