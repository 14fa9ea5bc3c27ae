/*
 * Wraps a QWebSocket so tests can wait on it: its signals set flags and queue received frames, and
 * waitUntil polls these until a condition holds. Free functions build join and presence messages
 * and chain connecting, joining and asking about presence. joinHost counts as joined only once a
 * separate presence query sees the room online; joinClient needs the host's next frame to be the
 * matching peer-joined, and so consumes it. Failures are reported with ADD_FAILURE and a null
 * result or false.
 */
#include "TestPeer.h"

#include "EventLoop.h"

#include <QCryptographicHash>
#include <QUuid>

namespace tovari::test {

// Text frames are queued as UTF-8 bytes marked non-binary, so both kinds compare as bytes.
TestPeer::TestPeer(const QSslConfiguration& tls)
{
    socket_.setSslConfiguration(tls);
    QObject::connect(&socket_, &QWebSocket::connected, [this] { connected_ = true; });
    QObject::connect(&socket_, &QWebSocket::disconnected, [this] { closed_ = true; });
    QObject::connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) { failed_ = true; });
    QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { frames_.push_back({text.toUtf8(), false}); });
    QObject::connect(&socket_, &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray& bytes) { frames_.push_back({bytes, true}); });
    // Recorded, never ignored: a certificate the client does not trust fails the connection.
    QObject::connect(&socket_, &QWebSocket::sslErrors, [this](const QList<QSslError>& errors) { sslErrors_ += errors; });
}

TestPeer::~TestPeer()
{
    // Cuts every signal connection first, so the lambdas that capture this cannot run while the
    // socket aborts or after the peer is gone.
    socket_.disconnect();
    socket_.abort();
}

::testing::AssertionResult TestPeer::open(const QUrl& url)
{
    socket_.open(url);
    // Waits for any outcome, but succeeds only if it connected; a timeout or failure reports the
    // socket's error text.
    if (waitUntil([this] { return connected_ || closed_ || failed_; }) && connected_)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot connect to " << url.toString().toStdString() << ": "
                                         << socket_.errorString().toStdString();
}

void TestPeer::sendText(const QByteArray& utf8)
{
    socket_.sendTextMessage(QString::fromUtf8(utf8));
}

void TestPeer::sendBinary(const QByteArray& bytes)
{
    socket_.sendBinaryMessage(bytes);
}

std::optional<Frame> TestPeer::next()
{
    // Frames come out in arrival order; nullopt only when none arrives before waitUntil gives up.
    if (!waitUntil([this] { return !frames_.empty(); }))
        return std::nullopt;
    Frame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

json TestPeer::nextJson()
{
    const auto frame = next();
    // No frame gives a null json, which compares unequal to any expected message.
    return frame ? frame->parsed() : json();
}

bool TestPeer::waitClosed()
{
    return waitUntil([this] { return closed_; });
}

QString newProof()
{
    // Unique per call, so each case gets a room no earlier case used.
    return QStringLiteral("proof-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString roomFor(const QString& proof)
{
    // Lowercase hex of SHA-256 over the UTF-8 bytes: 64 characters.
    return QString::fromLatin1(QCryptographicHash::hash(proof.toUtf8(), QCryptographicHash::Sha256).toHex());
}

json hostJoin(const QString& room, const std::optional<QString>& proof)
{
    json message = {{"type", "join"}, {"room", room.toStdString()}, {"role", "host"}};
    if (proof)
        message["hostProof"] = proof->toStdString();
    return message;
}

// The caller's fields are kept, but any type, room or role among them is overwritten.
json clientJoin(const QString& room, json fields)
{
    fields["type"] = "join";
    fields["room"] = room.toStdString();
    fields["role"] = "client";
    return fields;
}

json presenceRequest(const QStringList& rooms)
{
    json list = json::array();
    for (const QString& room : rooms)
        list.push_back(room.toStdString());
    return {{"type", "presence"}, {"rooms", list}};
}

std::unique_ptr<TestPeer> connectTo(const QUrl& url, const QSslConfiguration& tls)
{
    auto peer = std::make_unique<TestPeer>(tls);
    if (auto opened = peer->open(url); !opened) {
        ADD_FAILURE() << opened.message();
        return nullptr;
    }
    return peer;
}

bool isOnline(const QUrl& url, const QString& room, const QSslConfiguration& tls)
{
    // A fresh connection for every query, so asking never joins or disturbs a room.
    const auto peer = connectTo(url, tls);
    if (!peer)
        return false;
    peer->send(presenceRequest({room}));
    const json reply = peer->nextJson();
    const auto online = reply.find("online");
    if (online == reply.end() || !online->is_object()) {
        ADD_FAILURE() << "no presence reply: " << reply.dump();
        return false;
    }
    // A reply that leaves the room out counts as offline.
    return online->value(room.toStdString(), false);
}

std::unique_ptr<TestPeer> joinHost(const QUrl& url, const QString& proof, const QSslConfiguration& tls)
{
    auto host = connectTo(url, tls);
    if (!host)
        return nullptr;
    host->send(hostJoin(roomFor(proof), proof));
    // Polled because the join is handled asynchronously.
    if (!waitUntil([&] { return isOnline(url, roomFor(proof), tls); })) {
        ADD_FAILURE() << "the host's room never came online";
        return nullptr;
    }
    return host;
}

std::unique_ptr<TestPeer> joinClient(const QUrl& url, const QString& room, TestPeer& host, const json& fields)
{
    auto client = connectTo(url);
    if (!client)
        return nullptr;
    client->send(clientJoin(room, fields));
    json expected = {{"type", "peer-joined"}};
    // Only clientID and userEmail are carried into peer-joined; any other field in the join must
    // not appear there.
    for (const char* key : {"clientID", "userEmail"})
        if (fields.contains(key))
            expected[key] = fields[key];
    if (const json joined = host.nextJson(); joined != expected) {
        ADD_FAILURE() << "the host received " << joined.dump() << " instead of " << expected.dump();
        return nullptr;
    }
    return client;
}

}  // namespace tovari::test
