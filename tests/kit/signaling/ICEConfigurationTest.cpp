/*
 * Tests how an ICE configuration is built from TOVARI_ environment variables, encoded to and
 * decoded from JSON, and chosen by ICESelection across hosting starts, server lists and client
 * departures. Table-driven cases pair one input, either a variable map or a JSON text, with the
 * exact expected result. Comparing std::optional values keeps "no configuration" apart from a
 * configuration with no servers. In the ICESelection tests the order of beginHosting,
 * receiveServerList, startTime and afterClientLeft carries the state under test, so reordering
 * those calls changes what the assertions mean.
 */
#include "tovari/ICEConfiguration.h"

#include "tovari/BuildConfig.h"

#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovari {

// gtest calls PrintTo to show a value in a failure message, so a mismatched configuration appears
// as its encoded JSON rather than as raw bytes.
void PrintTo(const ICEConfiguration& configuration, std::ostream* os)
{
    *os << configuration.encoded().toStdString();
}

namespace {

using Server = ICEConfiguration::Server;

// Converts a literal read as UTF-8, which keeps the case tables short.
QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// Leaving username or credential out gives nullopt, which the tests keep distinct from an empty
// string: the "empty user kept empty" case expects q("") to survive.
Server server(QStringList urls, std::optional<QString> username = std::nullopt,
              std::optional<QString> credential = std::nullopt)
{
    return Server{std::move(urls), std::move(username), std::move(credential)};
}

TEST(ICEConfiguration, StunOnlyIsOnePublicStunServerWithoutCredentials)
{
    // stunOnly is also what startTime returns before any hosting start and after a start with an
    // empty environment, so its exact contents matter to the ICESelection tests.
    const ICEConfiguration configuration = ICEConfiguration::stunOnly();
    ASSERT_EQ(configuration.servers.size(), 1u);
    const Server& stun = configuration.servers.front();
    ASSERT_EQ(stun.urls.size(), 1);
    EXPECT_TRUE(stun.urls.front().startsWith(q("stun:")));
    // Checking the prefix and port as well as equality with BuildConfig pins the shape of the
    // default URL even if the constant changes.
    EXPECT_TRUE(stun.urls.front().endsWith(q(":19302")));
    EXPECT_EQ(stun.urls.front(), q(BuildConfig::kDefaultStunURL));
    EXPECT_FALSE(stun.username);
    EXPECT_FALSE(stun.credential);
    EXPECT_FALSE(configuration.forceRelay);
}

TEST(ICEConfiguration, FromEnvironment)
{
    // The cases expect these rules. Unset or empty STUN and TURN give no configuration. Only the
    // exact text "1" sets relay-only. Lists split on commas without trimming, so " stun:b:2" keeps
    // its space. Empty items are dropped, yet ",," still yields one server with no URLs. TURN_USER
    // and TURN_PASS count only when TURN is set. The STUN server comes before the TURN server.
    const struct {
        const char* name;
        QMap<QString, QString> variables;
        // nullopt means fromEnvironment chose nothing, which ICESelection turns into the stunOnly
        // default.
        std::optional<ICEConfiguration> expected;
    } cases[] = {
        {"empty environment", {}, std::nullopt},
        {"empty STUN and TURN", {{q("TOVARI_STUN"), q("")}, {q("TOVARI_TURN"), q("")}}, std::nullopt},
        {"only commas", {{q("TOVARI_STUN"), q(",,")}}, ICEConfiguration{{server({})}, false}},
        {"relay-only without servers", {{q("TOVARI_FORCE_RELAY"), q("1")}}, ICEConfiguration{{}, true}},
        {"relay flag true is off", {{q("TOVARI_FORCE_RELAY"), q("true")}}, std::nullopt},
        {"relay flag yes is off", {{q("TOVARI_FORCE_RELAY"), q("yes")}}, std::nullopt},
        {"relay flag 01 is off", {{q("TOVARI_FORCE_RELAY"), q("01")}}, std::nullopt},
        {"double comma", {{q("TOVARI_STUN"), q("stun:a:1,,stun:b:2")}},
         ICEConfiguration{{server({q("stun:a:1"), q("stun:b:2")})}, false}},
        {"comma and space keep the space", {{q("TOVARI_STUN"), q("stun:a:1, stun:b:2")}},
         ICEConfiguration{{server({q("stun:a:1"), q(" stun:b:2")})}, false}},
        {"TURN user without TURN", {{q("TOVARI_TURN_USER"), q("u")}, {q("TOVARI_TURN_PASS"), q("p")}}, std::nullopt},
        {"TURN without credentials", {{q("TOVARI_TURN"), q("turn:t:3478")}},
         ICEConfiguration{{server({q("turn:t:3478")})}, false}},
        {"TURN with empty user kept empty",
         {{q("TOVARI_TURN"), q("turn:t:3478")}, {q("TOVARI_TURN_USER"), q("")}, {q("TOVARI_TURN_PASS"), q("p")}},
         ICEConfiguration{{server({q("turn:t:3478")}, q(""), q("p"))}, false}},
        {"STUN and TURN, STUN first, relay-only",
         {{q("TOVARI_TURN"), q("turn:t:3478?transport=udp,turn:t:3478?transport=tcp")},
          {q("TOVARI_TURN_USER"), q("u")},
          {q("TOVARI_TURN_PASS"), q("p")},
          {q("TOVARI_STUN"), q("stun:s:3478")},
          {q("TOVARI_FORCE_RELAY"), q("1")}},
         ICEConfiguration{{server({q("stun:s:3478")}),
                           server({q("turn:t:3478?transport=udp"), q("turn:t:3478?transport=tcp")}, q("u"), q("p"))},
                          true}},
    };
    // Each case gets a fresh Environment built from its map, and the case name labels any failure.
    for (const auto& c : cases)
        EXPECT_EQ(ICEConfiguration::fromEnvironment(Environment(c.variables)), c.expected) << c.name;
}

TEST(ICEConfiguration, JsonForms)
{
    // One server without credentials and one with both, so the encoding must show that absent
    // fields are left out.
    const ICEConfiguration configuration{{server({q("stun:s")}), server({q("turn:t")}, q("u"), q("p"))}, true};
    // Both sides are parsed before comparing, so key order and whitespace in the encoding do not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(configuration.encoded().toStdString()),
              nlohmann::json::parse(R"({"servers":[{"urls":["stun:s"]},{"urls":["turn:t"],"username":"u","credential":"p"}],"forceRelay":true})"));
    EXPECT_EQ(ICEConfiguration::decode(configuration.encoded()), configuration);
    // A server may carry a username without a credential; decode keeps the one present and leaves
    // the other absent.
    EXPECT_EQ(Server::decode(R"({"urls":["stun:a","stun:b"],"username":"u"})"),
              server({q("stun:a"), q("stun:b")}, q("u")));

    // A wrong type or a null anywhere fails the whole decode instead of falling back to a default:
    // forceRelay as the string "true", urls as a bare string, servers as null.
    const char* undecodable[] = {
        R"({"servers":[]})",                               // forceRelay required
        R"({"forceRelay":false})",                         // servers required
        R"({"servers":[],"forceRelay":"true"})",
        R"({"servers":[{"urls":"stun:a"}],"forceRelay":false})",
        R"({"servers":null,"forceRelay":false})",
    };
    for (const char* text : undecodable)
        EXPECT_EQ(ICEConfiguration::decode(QByteArray(text)), std::nullopt) << text;
    // Server::decode alone applies the same rule that urls must be an array.
    EXPECT_EQ(Server::decode(R"({"urls":"stun:a"})"), std::nullopt);
}

TEST(ICESelection, HostingStartChoosesEnvironmentOrDefaultAndLogs)
{
    // The cases expect no log line for the default and for a single STUN server, and otherwise
    // "ICE: N server(s)" with ", relay-only" added when the relay flag is set, including the
    // zero-server case.
    const struct {
        const char* name;
        QMap<QString, QString> variables;
        std::optional<QString> logLine;
        size_t servers;
    } cases[] = {
        {"empty environment: default, no line", {}, std::nullopt, 1},
        {"one STUN server: no line", {{q("TOVARI_STUN"), q("stun:s")}}, std::nullopt, 1},
        {"relay-only alone", {{q("TOVARI_FORCE_RELAY"), q("1")}}, q("ICE: 0 server(s), relay-only"), 0},
        {"STUN and TURN", {{q("TOVARI_STUN"), q("stun:s")}, {q("TOVARI_TURN"), q("turn:t")}}, q("ICE: 2 server(s)"), 2},
        {"TURN relay-only", {{q("TOVARI_TURN"), q("turn:t")}, {q("TOVARI_FORCE_RELAY"), q("1")}},
         q("ICE: 1 server(s), relay-only"), 1},
    };
    for (const auto& c : cases) {
        // A fresh selection per case, so no server list from an earlier case can carry over.
        ICESelection selection;
        EXPECT_EQ(selection.beginHosting(Environment(c.variables)), c.logLine) << c.name;
        EXPECT_EQ(selection.startTime().servers.size(), c.servers) << c.name;
    }
    // With an empty environment the start-time configuration is exactly the default, not merely a
    // single server.
    ICESelection selection;
    selection.beginHosting(Environment());
    EXPECT_EQ(selection.startTime(), ICEConfiguration::stunOnly());
}

TEST(ICESelection, ServerListKeepsLocalRelayOnlyAndSurvivesRestarts)
{
    const Environment relayOnly({{q("TOVARI_TURN"), q("turn:local")}, {q("TOVARI_FORCE_RELAY"), q("1")}});
    ICESelection selection;
    // startTime is usable before beginHosting and already gives the default.
    EXPECT_EQ(selection.startTime(), ICEConfiguration::stunOnly()) << "before any hosting start";
    selection.beginHosting(relayOnly);
    const ICEConfiguration startTime = selection.startTime();

    const std::vector<Server> fromServer{server({q("stun:a")}), server({q("turn:b")}, q("u"), q("p"))};
    // The update takes the server's list together with the relay flag of the current start-time
    // configuration, here true from the environment.
    const auto update = selection.receiveServerList(fromServer);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->configuration, (ICEConfiguration{fromServer, true}));
    // The cases show the count of servers, with ", TURN" added when the list holds a TURN server;
    // the later one-STUN list logs "(1)".
    EXPECT_EQ(update->logLine, q("ICE servers from server (2, TURN)"));

    // Connection attempts use the start-time configuration; a rebuilt peer client the server's.
    EXPECT_EQ(selection.startTime(), startTime);
    // afterClientLeft returns the server's list while startTime stays unchanged, so only a rebuilt
    // peer client switches over.
    EXPECT_EQ(selection.afterClientLeft(), update->configuration);

    // Absent or empty lists change nothing.
    EXPECT_FALSE(selection.receiveServerList(std::nullopt));
    // An empty vector is treated like no list: it returns no update and keeps the earlier list.
    EXPECT_FALSE(selection.receiveServerList(std::vector<Server>{}));
    EXPECT_EQ(selection.afterClientLeft(), update->configuration);

    // Stop and start hosting again: the server's list is kept.
    selection.beginHosting(Environment());
    EXPECT_EQ(selection.startTime(), ICEConfiguration::stunOnly());
    EXPECT_EQ(selection.afterClientLeft(), update->configuration);

    // A later list replaces it and takes the relay flag of the start time then in force.
    const auto replaced = selection.receiveServerList(std::vector{server({q("stun:c")})});
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->logLine, q("ICE servers from server (1)"));
    EXPECT_EQ(selection.afterClientLeft(), (ICEConfiguration{{server({q("stun:c")})}, false}));
}

}  // namespace
}  // namespace tovari
