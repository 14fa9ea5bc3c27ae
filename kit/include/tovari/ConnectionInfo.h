#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace tovari {

// A summary of the network path a peer connection selected.
struct ConnectionInfo {
    enum class Path { direct, relayed, unknown };

    Path path = Path::unknown;
    std::optional<double> rttMs;
    std::optional<QString> localType;   // candidate type as the statistics spell it ("host", "relay", …)
    std::optional<QString> remoteType;

    bool operator==(const ConnectionInfo&) const = default;
};

// "direct", "relayed" or "unknown".
QString rawValue(ConnectionInfo::Path path);

// A statistics report in the shape the summary rules read: entries in report order, each
// with its identifier, its "type" and its values ("nominated", "state",
// "currentRoundTripTime", "localCandidateId", "remoteCandidateId", "candidateType", …).
struct StatsEntry {
    QString id;
    QString type;
    QVariantMap values;
};
using StatsReport = std::vector<StatsEntry>;

// The selected pair: the first candidate pair that is nominated and succeeded, else the first
// that succeeded; nothing when there is none. Its candidate types come from the entries its
// candidate ids name; the path is relayed when either type is "relay", direct when at least
// one type is known, unknown otherwise.
std::optional<ConnectionInfo> summarizeConnection(const StatsReport& report);

}  // namespace tovari
