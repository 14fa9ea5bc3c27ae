#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tovari::Presence {

// Which of `deviceIDs` (room names) have a host connected to the signaling server at `serverURL`.
// Opens its own short-lived WebSocket, sends one request, waits for one answer. Never fails:
// anything that goes wrong (refused, no answer within `timeoutSeconds`, an undecodable answer)
// gives an empty map, and rooms the server leaves out are absent rather than false.
// Main thread.
QCoro::Task<QMap<QString, bool>> check(QUrl serverURL, QStringList deviceIDs, double timeoutSeconds);

}  // namespace tovari::Presence
