#pragma once

// The presence exchange's two records, kept apart from the socket work so that they can be
// read and tested on their own.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tovari::presenceJson {

// {"type":"presence","rooms":[…]}
QByteArray encodeRequest(const QStringList& rooms);

// The rooms of {"online":{"<room>":bool,…}}; nothing when the answer is not that shape (one
// value that is not a boolean spoils the whole answer).
QMap<QString, bool> decodeAnswer(const QByteArray& bytes);

}  // namespace tovari::presenceJson
