/*
 * Checks how summarizeConnection picks one candidate pair from a stats report and derives the
 * path, round trip and candidate types from it. It also checks the texts of the Path values. The
 * helpers build candidate-pair and candidate entries in the shape the summary reads. PrintTo lets
 * gtest show a ConnectionInfo when a case fails.
 */
#include "tovari/ConnectionInfo.h"

#include "Printers.h"

#include <gtest/gtest.h>

namespace tovari {

// Absent optionals print as a dash, so a failure message shows which fields were empty.
void PrintTo(const ConnectionInfo& info, std::ostream* os)
{
    *os << rawValue(info.path).toStdString() << " local=" << info.localType.value_or(QStringLiteral("-")).toStdString()
        << " remote=" << info.remoteType.value_or(QStringLiteral("-")).toStdString()
        << " rtt=" << (info.rttMs ? std::to_string(*info.rttMs) : std::string("-"));
}

namespace {

using Path = ConnectionInfo::Path;

// An invalid QVariant for nominated or rtt leaves that key out of the entry, which is how a case
// models a report without it.
StatsEntry pair(const char* id, const char* state, QVariant nominated, const char* local, const char* remote,
                QVariant rtt = {})
{
    QVariantMap values{{QStringLiteral("state"), QString::fromLatin1(state)},
                       {QStringLiteral("localCandidateId"), QString::fromLatin1(local)},
                       {QStringLiteral("remoteCandidateId"), QString::fromLatin1(remote)}};
    if (nominated.isValid())
        values.insert(QStringLiteral("nominated"), nominated);
    if (rtt.isValid())
        values.insert(QStringLiteral("currentRoundTripTime"), rtt);
    return {QString::fromLatin1(id), QStringLiteral("candidate-pair"), values};
}

// The entry carries only its candidateType, under the local or remote stats type chosen by
// `local`.
StatsEntry candidate(const char* id, bool local, const char* type)
{
    return {QString::fromLatin1(id), local ? QStringLiteral("local-candidate") : QStringLiteral("remote-candidate"),
            {{QStringLiteral("candidateType"), QString::fromLatin1(type)}}};
}

// Wraps a literal in the optional form that ConnectionInfo uses for candidate types.
std::optional<QString> text(const char* value)
{
    return QString::fromLatin1(value);
}

TEST(ConnectionInfo, SummarizesTheSelectedPair)
{
    const StatsEntry hostL = candidate("L1", true, "host");
    const StatsEntry relayL = candidate("L2", true, "relay");
    const StatsEntry srflxR = candidate("R1", false, "srflx");
    const StatsEntry relayR = candidate("R2", false, "relay");
    // Taken together, the cases expect the following rules. A pair must have succeeded to count. A
    // nominated pair (true or 1, but not the text "true") beats an earlier pair that only
    // succeeded, and the first of several nominated pairs wins. A numeric round trip in seconds
    // becomes milliseconds (0.012 gives 12.0). Relay on either side makes the path relayed. With
    // both candidate entries missing, the path is unknown.
    const struct {
        const char* name;
        StatsReport report;
        std::optional<ConnectionInfo> expected;
    } cases[] = {
        {"empty report", {}, std::nullopt},
        {"only in-progress pairs", {pair("P1", "in-progress", true, "L1", "R1"), hostL, srflxR}, std::nullopt},
        {"nominated and succeeded wins over an earlier merely succeeded pair",
         {pair("P1", "succeeded", false, "L2", "R2"), pair("P2", "succeeded", true, "L1", "R1", 0.012), hostL, relayL,
          srflxR, relayR},
         ConnectionInfo{Path::direct, 12.0, text("host"), text("srflx")}},
        {"succeeded but not nominated, none nominated",
         {pair("P1", "in-progress", true, "L2", "R2"), pair("P2", "succeeded", QVariant(), "L1", "R1"), hostL, srflxR},
         ConnectionInfo{Path::direct, std::nullopt, text("host"), text("srflx")}},
        {"the first of two nominated pairs",
         {pair("P1", "succeeded", 1, "L2", "R1"), pair("P2", "succeeded", true, "L1", "R1"), hostL, relayL, srflxR},
         ConnectionInfo{Path::relayed, std::nullopt, text("relay"), text("srflx")}},
        {"relay on the remote side only", {pair("P1", "succeeded", true, "L1", "R2"), hostL, relayR},
         ConnectionInfo{Path::relayed, std::nullopt, text("host"), text("relay")}},
        {"remote candidate entry missing", {pair("P1", "succeeded", true, "L1", "R9"), hostL},
         ConnectionInfo{Path::direct, std::nullopt, text("host"), std::nullopt}},
        {"both candidate entries missing", {pair("P1", "succeeded", true, "L9", "R9", 0.5)},
         ConnectionInfo{Path::unknown, 500.0, std::nullopt, std::nullopt}},
        {"round-trip time given as text is ignored", {pair("P1", "succeeded", true, "L1", "R1", QStringLiteral("0.1")), hostL, srflxR},
         ConnectionInfo{Path::direct, std::nullopt, text("host"), text("srflx")}},
        {"nominated given as text does not count",
         {pair("P1", "succeeded", QStringLiteral("true"), "L1", "R1"), pair("P2", "succeeded", true, "L2", "R1"), hostL,
          relayL, srflxR},
         ConnectionInfo{Path::relayed, std::nullopt, text("relay"), text("srflx")}},
    };
    // The case name goes into the failure message, so the failing row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(summarizeConnection(c.report), c.expected) << c.name;
}

// These lowercase texts are also what PrintTo writes for the path.
TEST(ConnectionInfo, PathTexts)
{
    EXPECT_EQ(rawValue(Path::direct), QStringLiteral("direct"));
    EXPECT_EQ(rawValue(Path::relayed), QStringLiteral("relayed"));
    EXPECT_EQ(rawValue(Path::unknown), QStringLiteral("unknown"));
}

}  // namespace
}  // namespace tovari
