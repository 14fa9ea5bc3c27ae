#pragma once

#include <QByteArray>

#include <cstdint>

namespace tovari::server {

// WebSocket close codes the server uses.
namespace CloseCode {
inline constexpr std::uint16_t kNormal = 1000;           // replaced host, rejected client
inline constexpr std::uint16_t kGoingAway = 1001;        // server shutting down
inline constexpr std::uint16_t kPolicyViolation = 1008;  // bad host proof
inline constexpr std::uint16_t kTooBig = 1009;           // message above the size limit
}  // namespace CloseCode

// One client socket as the room logic sees it. The adapter owns it and keeps it alive until
// it has told the rooms that it is gone; the rooms only keep its address until then.
class Connection {
public:
    virtual ~Connection() = default;

    virtual void sendText(const QByteArray& utf8) = 0;
    virtual void sendBinary(const QByteArray& bytes) = 0;
    // Starts the closing handshake. Must not call back into the rooms: they have already
    // forgotten the connection's place when they close it.
    virtual void close(std::uint16_t code) = 0;
};

}  // namespace tovari::server
