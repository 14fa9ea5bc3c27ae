/*
 * Raw TCP helpers for tests that control exactly which bytes reach the server and from which local
 * address. connectFrom binds a socket to a chosen address before connecting, and upgrade performs
 * the WebSocket handshake. After that, sendFrame writes frames by hand, and exchange sends a whole
 * HTTP request and reads the status code. Each wait goes through waitUntil with a condition on the
 * socket's state.
 */
#include "RawClient.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

namespace tovari::test {

std::unique_ptr<QTcpSocket> connectFrom(const QUrl& server, const QString& address, int receiveBuffer)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Binding before connecting fixes the source address. If the bind fails, the failure is
    // recorded and null is returned.
    if (!socket->bind(QHostAddress(address))) {
        ADD_FAILURE() << "cannot bind to " << address.toStdString() << ": " << socket->errorString().toStdString();
        return nullptr;
    }
    // Zero or a negative value keeps the system's default receive buffer.
    if (receiveBuffer > 0)
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
    socket->connectToHost(server.host(), static_cast<quint16>(server.port()));
    // The wait ends on either connected or unconnected. A timeout or an unconnected result both
    // count as failure.
    if (!waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState ||
                                socket->state() == QAbstractSocket::UnconnectedState; }) ||
        socket->state() != QAbstractSocket::ConnectedState) {
        ADD_FAILURE() << "cannot connect from " << address.toStdString();
        return nullptr;
    }
    return socket;
}

bool refusedFrom(const QUrl& server, const QString& address)
{
    QTcpSocket socket;
    // A failed bind returns false, so it is never taken as a refusal.
    if (!socket.bind(QHostAddress(address)))
        return false;
    socket.connectToHost(server.host(), static_cast<quint16>(server.port()));
    // A refused connection also ends in UnconnectedState, so one check covers both a refusal and
    // an immediate close.
    return closedByServer(socket);
}

bool closedByServer(QTcpSocket& socket, int seconds)
{
    return waitUntil(
        [&] {
            socket.readAll();  // what it sends on the way out is not the question here
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        std::chrono::seconds(seconds));
}

QByteArray upgrade(QTcpSocket& socket, const QByteArray& origin)
{
    QByteArray request = "GET / HTTP/1.1\r\nHost: " + socket.peerName().toUtf8() + ':' +
                         QByteArray::number(socket.peerPort()) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    socket.write(request + "\r\n");
    QByteArray head;
    waitUntil([&] {
        head += socket.read(1);  // byte by byte: nothing after the handshake is taken
        while (socket.bytesAvailable() > 0 && !head.endsWith("\r\n\r\n"))
            head += socket.read(1);
        return head.endsWith("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    });
    // When the head holds no CRLF, indexOf gives -1 and left returns all of the head. That is
    // empty if the server sent nothing before closing.
    return head.left(head.indexOf("\r\n"));
}

void sendFrame(QTcpSocket& socket, int opcode, bool fin, const QByteArray& payload)
{
    QByteArray frame;
    // The first byte holds the FIN bit with the opcode in its low bits. For example, a final text
    // frame gives 0x81, and an unfinished continuation gives 0x00.
    frame.append(char((fin ? 0x80 : 0x00) | opcode));
    const qsizetype size = payload.size();
    // The mask bit is always set. The length 126 means a 16-bit length follows, and 127 means a
    // 64-bit big-endian length follows. For example, 409,600 bytes takes the eight-byte form.
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char((size >> 8) & 0xff));
        frame.append(char(size & 0xff));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((static_cast<quint64>(size) >> shift) & 0xff));
    }
    // The mask is all zeros, and XOR with zero leaves the payload unchanged, so it is appended as
    // it is.
    frame.append(QByteArray(4, '\0'));
    frame.append(payload);
    socket.write(frame);
}

int exchange(QTcpSocket& socket, const QByteArray& request, QByteArray* head)
{
    socket.write(request);
    QByteArray received;
    // The wait ends at the blank line that closes the head, or when the server closes. A body that
    // follows is not waited for.
    waitUntil([&] {
        received += socket.readAll();
        return received.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    });
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (head)
        *head = end < 0 ? received : received.left(end);
    if (!received.startsWith("HTTP/1.1 "))
        return 0;
    // The status code is read as the three characters after the nine of "HTTP/1.1 ".
    return received.mid(9, 3).toInt();
}

QByteArray httpRequest(const QByteArray& method, const QByteArray& path, const QByteArray& headers,
                       const QByteArray& body)
{
    // A default Host is added only when the headers carry none. Content-Length is the body size,
    // which is 0 when the body is empty.
    const QByteArray host = headers.contains("Host: ") ? QByteArray() : QByteArray("Host: 127.0.0.1\r\n");
    return method + ' ' + path + " HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

}  // namespace tovari::test
