#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <QWebSocket>

#include <deque>
#include <memory>
#include <optional>

namespace tovari::test {

using nlohmann::json;

struct Frame {
    QByteArray payload;
    bool isBinary = false;

    // The payload as JSON; a discarded value when it is not JSON.
    json parsed() const { return json::parse(payload.cbegin(), payload.cend(), nullptr, false); }
};

// One raw WebSocket client of the server under test: sends exactly the bytes it is given and
// records every frame it receives, in order, with its kind. Every wait is bounded.
class TestPeer {
public:
    explicit TestPeer(const QSslConfiguration& tls = QSslConfiguration::defaultConfiguration());
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    ::testing::AssertionResult open(const QUrl& url);

    void sendText(const QByteArray& utf8);
    void sendBinary(const QByteArray& bytes);
    void send(const json& message) { sendText(QByteArray::fromStdString(message.dump())); }

    // The next frame not yet taken, waiting for it; nothing when none came in time.
    std::optional<Frame> next();
    // The next frame as JSON; null when none came.
    json nextJson();

    // Waits until the connection is closed (by either side).
    bool waitClosed();
    bool isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState && !closed_; }
    int closeCode() const { return socket_.closeCode(); }
    const QList<QSslError>& sslErrors() const { return sslErrors_; }
    QWebSocket& socket() { return socket_; }

private:
    QWebSocket socket_;
    std::deque<Frame> frames_;
    QList<QSslError> sslErrors_;
    bool connected_ = false;
    bool closed_ = false;
    bool failed_ = false;
};

// A fresh host proof (device secret) and its room: the lowercase hex SHA-256 of its UTF-8
// bytes, computed here independently of the server.
QString newProof();
QString roomFor(const QString& proof);

json hostJoin(const QString& room, const std::optional<QString>& proof);
json clientJoin(const QString& room, json fields = json::object());
json presenceRequest(const QStringList& rooms);

// An open peer, or nothing with the failure reported.
std::unique_ptr<TestPeer> connectTo(const QUrl& url,
                                    const QSslConfiguration& tls = QSslConfiguration::defaultConfiguration());
// Whether the server reports a host in `room`, asked on a connection of its own.
bool isOnline(const QUrl& url, const QString& room,
              const QSslConfiguration& tls = QSslConfiguration::defaultConfiguration());
// A host joined with `proof`, once the server reports its room online (so that what other
// connections do next is seen after the join).
std::unique_ptr<TestPeer> joinHost(const QUrl& url, const QString& proof,
                                   const QSslConfiguration& tls = QSslConfiguration::defaultConfiguration());
// A client joined to `room`, once `host` has received its "peer-joined" (checked, with the
// client's identifier and e-mail).
std::unique_ptr<TestPeer> joinClient(const QUrl& url, const QString& room, TestPeer& host,
                                     const json& fields = {{"clientID", "tablet"}});

}  // namespace tovari::test
