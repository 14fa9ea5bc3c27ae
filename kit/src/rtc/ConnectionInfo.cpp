/*
 * Turns a WebRTC statistics report into a ConnectionInfo. It picks one succeeded candidate pair:
 * the first nominated one, or else the first succeeded one. It then looks up the types of that
 * pair's two candidates by id and reads the pair's current round-trip time. From the two types it
 * classes the path as relayed, direct or unknown. rawValue gives each path its text name.
 */
#include "tovari/ConnectionInfo.h"

namespace tovari {

QString rawValue(ConnectionInfo::Path path)
{
    switch (path) {
    case ConnectionInfo::Path::direct:
        return QStringLiteral("direct");
    case ConnectionInfo::Path::relayed:
        return QStringLiteral("relayed");
    case ConnectionInfo::Path::unknown:
        return QStringLiteral("unknown");
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it
    // yields an empty string.
    return {};
}

namespace {

// Only boolean and numeric type ids count, so a string such as "true" or "1" is false here; a
// boolean true converts to 1.0.
bool isTrueNumber(const QVariant& value)
{
    // A number that is true: a boolean true or a non-zero numeric value.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    default:
        return false;
    }
}

bool isText(const QVariant& value, const char* text)
{
    return value.typeId() == QMetaType::QString && value.toString() == QLatin1String(text);
}

// Nothing when the id is not a string, when no entry has that id, or when the first entry with
// that id has no string candidateType; later entries with the same id are never looked at.
std::optional<QString> candidateType(const StatsReport& report, const QVariant& candidateId)
{
    if (candidateId.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString id = candidateId.toString();
    for (const StatsEntry& entry : report) {
        if (entry.id != id)
            continue;
        const QVariant type = entry.values.value(QStringLiteral("candidateType"));
        if (type.typeId() != QMetaType::QString)
            return std::nullopt;
        return type.toString();
    }
    return std::nullopt;
}

}  // namespace

std::optional<ConnectionInfo> summarizeConnection(const StatsReport& report)
{
    const StatsEntry* chosen = nullptr;
    const StatsEntry* firstSucceeded = nullptr;
    // Scans in report order. A nominated succeeded pair wins and ends the scan; otherwise the
    // first succeeded pair is kept. With pair A (succeeded, not nominated) before pair B
    // (succeeded, nominated), B is chosen; with only A, A is chosen.
    for (const StatsEntry& entry : report) {
        if (entry.type != QLatin1String("candidate-pair"))
            continue;
        if (!isText(entry.values.value(QStringLiteral("state")), "succeeded"))
            continue;
        if (!firstSucceeded)
            firstSucceeded = &entry;
        if (isTrueNumber(entry.values.value(QStringLiteral("nominated")))) {
            chosen = &entry;
            break;
        }
    }
    if (!chosen)
        chosen = firstSucceeded;
    if (!chosen)
        return std::nullopt;

    ConnectionInfo info;
    info.localType = candidateType(report, chosen->values.value(QStringLiteral("localCandidateId")));
    info.remoteType = candidateType(report, chosen->values.value(QStringLiteral("remoteCandidateId")));
    // The report gives seconds. A string is rejected even when it would parse, so 0.042 becomes 42
    // ms, while "0.042" leaves rttMs unset.
    const QVariant rtt = chosen->values.value(QStringLiteral("currentRoundTripTime"));
    bool isNumber = false;
    const double seconds = rtt.toDouble(&isNumber);
    if (rtt.isValid() && rtt.typeId() != QMetaType::QString && isNumber)
        info.rttMs = seconds * 1000.0;
    // Relayed when either side's type is "relay"; direct when at least one type is known and
    // neither is relay; unknown when neither candidate's type could be found.
    const auto relay = QStringLiteral("relay");
    if (info.localType == relay || info.remoteType == relay)
        info.path = ConnectionInfo::Path::relayed;
    else if (info.localType || info.remoteType)
        info.path = ConnectionInfo::Path::direct;
    else
        info.path = ConnectionInfo::Path::unknown;
    return info;
}

}  // namespace tovari
