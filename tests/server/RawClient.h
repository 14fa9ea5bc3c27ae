#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace tovari::test {

// A TCP connection to the server under test from a chosen loopback address (127.0.0.2 and up
// for attackers, so that limits per address never touch the honest client on 127.0.0.1).
// `receiveBuffer` > 0 shrinks the socket's receive buffer, for a peer that hardly reads.
std::unique_ptr<QTcpSocket> connectFrom(const QUrl& server, const QString& address, int receiveBuffer = 0);

// Whether a connection from `address` is refused or closed at once (waiting up to 10 s).
bool refusedFrom(const QUrl& server, const QString& address);

// Whether `socket` was closed by the server (waiting up to `seconds`).
bool closedByServer(QTcpSocket& socket, int seconds = 10);

// The WebSocket handshake on `socket`, with an Origin header when given; the status line of the
// answer ("HTTP/1.1 101 …"), or empty when the server closed instead.
QByteArray upgrade(QTcpSocket& socket, const QByteArray& origin = {});

// One masked frame (a zero mask keeps the bytes): `opcode` 1 text, 0 continuation; `fin` ends
// the message.
void sendFrame(QTcpSocket& socket, int opcode, bool fin, const QByteArray& payload);

// Sends `request` (a whole HTTP request) and returns the status code of the answer, or 0 when
// the connection closed without one; `head` receives the status line and headers.
int exchange(QTcpSocket& socket, const QByteArray& request, QByteArray* head = nullptr);

// An HTTP/1.1 request with a JSON body and the given headers ("Name: value\r\n" lines).
QByteArray httpRequest(const QByteArray& method, const QByteArray& path, const QByteArray& headers,
                       const QByteArray& body = {});

}  // namespace tovari::test
