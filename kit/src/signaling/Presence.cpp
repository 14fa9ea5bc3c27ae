#include "tovari/Presence.h"

#include "json/StrictJson.h"
#include "signaling/PresenceJson.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroWebSocket>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

namespace tovari {

namespace presenceJson {

QByteArray encodeRequest(const QStringList& rooms)
{
    json::Json request = json::Json::object();
    request["type"] = "presence";
    request["rooms"] = json::stringArray(rooms);
    return json::dump(request);
}

QMap<QString, bool> decodeAnswer(const QByteArray& bytes)
{
    const auto object = json::parseObject(bytes);
    if (!object)
        return {};
    const json::Value* online = json::FieldReader(*object).find("online");
    if (!online)
        return {};
    if (!online->is_object())
        return {};
    QMap<QString, bool> result;
    for (const auto& [room, value] : online->items()) {
        if (!value.is_boolean())
            return {};  // one wrong value makes the whole answer undecodable
        result.insert(json::toQString(room), value.get<bool>());
    }
    return result;
}

}  // namespace presenceJson

namespace Presence {
namespace {

// Settles on the socket's first message (text or binary) or on its failure, whichever
// comes first; later events change nothing.
class FirstFrame : public QObject {
    Q_OBJECT
public:
    explicit FirstFrame(QWebSocket* socket)
    {
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) { settle(bytes); });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { settle(text.toUtf8()); });
        connect(socket, &QWebSocket::disconnected, this, [this] { settle(std::nullopt); });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this] { settle(std::nullopt); });
    }

    // Absent until settled; then the frame, or nothing when the socket failed first.
    std::optional<std::optional<QByteArray>> result;

Q_SIGNALS:
    void settled();

private:
    void settle(std::optional<QByteArray> frame)
    {
        if (result)
            return;
        result = std::move(frame);
        Q_EMIT settled();
    }
};

std::chrono::milliseconds remaining(const QDeadlineTimer& deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

// Closes with 1001 (going away) and lets the socket live until the close handshake is done
// (bounded), so that the server really sees the code.
void retire(std::unique_ptr<QWebSocket> owned)
{
    QWebSocket* socket = owned.release();
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(std::chrono::seconds(5), socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

}  // namespace

QCoro::Task<QMap<QString, bool>> check(QUrl serverURL, QStringList deviceIDs, double timeoutSeconds)
{
    if (deviceIDs.isEmpty())
        co_return {};

    // The whole exchange, handshake included, is bounded by the time-out: a server that
    // accepts and never upgrades must not hold the caller either.
    const auto timeout = std::chrono::milliseconds(
        static_cast<qint64>(std::ceil(std::max(0.0, std::isfinite(timeoutSeconds) ? timeoutSeconds : 0.0) * 1000.0)));
    const QDeadlineTimer deadline(timeout);

    auto socket = std::make_unique<QWebSocket>();
    FirstFrame firstFrame(socket.get());
    const bool opened = co_await qCoro(socket.get()).open(serverURL, remaining(deadline));
    if (!opened || socket->state() != QAbstractSocket::ConnectedState) {
        retire(std::move(socket));
        co_return {};
    }

    const QByteArray request = presenceJson::encodeRequest(deviceIDs);
    if (socket->sendBinaryMessage(request) != request.size()) {
        retire(std::move(socket));
        co_return {};
    }

    if (!firstFrame.result && !deadline.hasExpired())
        co_await qCoro(&firstFrame, &FirstFrame::settled, remaining(deadline));
    const std::optional<QByteArray> frame = firstFrame.result.value_or(std::nullopt);
    retire(std::move(socket));
    co_return frame ? presenceJson::decodeAnswer(*frame) : QMap<QString, bool>();
}

}  // namespace Presence
}  // namespace tovari

#include "Presence.moc"
