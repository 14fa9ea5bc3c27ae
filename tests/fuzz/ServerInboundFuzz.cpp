// Any sequence of frames and disconnections from a handful of connections, fed to the
// signaling rooms: nothing crashes, nothing is sent to a connection after the rooms closed it
// or after it went away, no connection is closed twice, and every frame sent is a JSON object
// with a text `type` (relayed frames were decoded before they were passed on).
//
// Input: lines "<connection><action><payload>": the connection is the first byte modulo 4;
// the action 't' (text frame), 'b' (binary frame), 'x' (the socket goes away; a new one
// takes its place) or 'h' (a valid host join whose proof is the payload, which a fuzzer
// could not find by itself).
#include "SignalingRooms.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

using tovari::server::Connection;

class CheckedConnection final : public Connection {
public:
    void sendText(const QByteArray& utf8) override { check(utf8); }
    void sendBinary(const QByteArray& bytes) override { check(bytes); }
    void close(std::uint16_t) override
    {
        if (closed || gone)
            std::abort();
        closed = true;
    }

    bool closed = false;
    bool gone = false;

private:
    void check(const QByteArray& frame) const
    {
        if (closed || gone)
            std::abort();
        const auto value = nlohmann::json::parse(frame.cbegin(), frame.cend(), nullptr, false);
        if (!value.is_object() || !value.contains("type") || !value["type"].is_string())
            std::abort();
    }
};

QByteArray hostJoin(const QByteArray& proof)
{
    const QString text = QString::fromUtf8(proof);
    const QByteArray room = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    nlohmann::json join = {{"type", "join"}, {"role", "host"}, {"room", room.toStdString()},
                           {"hostProof", text.toStdString()}};
    return QByteArray::fromStdString(join.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tovari::server::SignalingRooms rooms({tovari::ICEConfiguration::Server{{QStringLiteral("stun:a")}, {}, {}}});
    std::array<std::unique_ptr<CheckedConnection>, 4> connections;
    for (auto& connection : connections)
        connection = std::make_unique<CheckedConnection>();
    // Gone connections stay allocated, so that anything still sent to one is caught above.
    std::vector<std::unique_ptr<CheckedConnection>> gone;

    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QByteArray& line : input.split('\n')) {
        if (line.size() < 2)
            continue;
        auto& connection = connections[static_cast<unsigned char>(line[0]) % connections.size()];
        const QByteArray payload = line.mid(2);
        switch (line[1]) {
        case 'x':
            rooms.disconnected(*connection);
            connection->gone = true;
            gone.push_back(std::exchange(connection, std::make_unique<CheckedConnection>()));
            break;
        case 'h':
            rooms.received(*connection, hostJoin(payload), false);
            break;
        case 'b':
            rooms.received(*connection, payload, true);
            break;
        default:
            rooms.received(*connection, payload, false);
            break;
        }
    }
    return 0;
}
