/*
 * Converts ICE server lists to and from strict JSON and chooses the ICE configuration a hosting
 * session uses. Each server becomes an object with "urls" and optional "username" and
 * "credential", and a list becomes an array; decoding rejects the whole list when any element
 * fails. ICEConfiguration is built from environment variables or falls back to one default STUN
 * server, and its encoded/decode pair wraps the servers together with a "forceRelay" flag.
 * ICESelection keeps the start-time choice made by beginHosting, and receiveServerList later
 * copies that choice's forceRelay into the server-supplied configuration.
 */
#include "tovari/ICEConfiguration.h"

#include "signaling/ICEJson.h"
#include "tovari/BuildConfig.h"

#include <algorithm>

namespace tovari {

namespace iceJson {

json::Json toJson(const ICEConfiguration::Server& server)
{
    json::Json object = json::Json::object();
    object["urls"] = json::stringArray(server.urls);
    json::putOptional(object, "username", server.username);
    json::putOptional(object, "credential", server.credential);
    return object;
}

std::optional<ICEConfiguration::Server> serverFromJson(const json::Value& value)
{
    if (!value.is_object())
        return std::nullopt;
    json::FieldReader reader(value);
    ICEConfiguration::Server server;
    auto urls = reader.stringArray("urls");
    server.username = reader.string("username");
    server.credential = reader.string("credential");
    // Both checks come after all three reads, so a wrongly typed username or credential (flagged
    // in the reader) and a missing or malformed "urls" array each reject the server.
    if (!reader.ok() || !urls)
        return std::nullopt;
    server.urls = std::move(*urls);
    return server;
}

json::Json toJson(const std::vector<ICEConfiguration::Server>& servers)
{
    json::Json array = json::Json::array();
    for (const auto& server : servers)
        array.push_back(toJson(server));
    return array;
}

std::optional<std::vector<ICEConfiguration::Server>> serversFromJson(const json::Value& value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<ICEConfiguration::Server> servers;
    // Sized from the input array, though an early failure below discards the vector.
    servers.reserve(value.size());
    for (const json::Value& item : value) {
        auto server = serverFromJson(item);
        // For example, [{"urls":["stun:a"]}, 5] gives no list at all rather than a one-server
        // list.
        if (!server)
            return std::nullopt;
        servers.push_back(std::move(*server));
    }
    return servers;
}

}  // namespace iceJson

QByteArray ICEConfiguration::Server::encoded() const
{
    return json::dump(iceJson::toJson(*this));
}

std::optional<ICEConfiguration::Server> ICEConfiguration::Server::decode(const QByteArray& bytes)
{
    const auto object = json::parseObject(bytes);
    return object ? iceJson::serverFromJson(*object) : std::nullopt;
}

ICEConfiguration ICEConfiguration::stunOnly()
{
    // One server whose only URL is the build's default STUN URL, with no credentials and
    // forceRelay false.
    return ICEConfiguration{{Server{{QString::fromUtf8(BuildConfig::kDefaultStunURL)}, std::nullopt, std::nullopt}},
                            false};
}

namespace {

// Split at every comma, dropping empty pieces; no trimming ("a, b" keeps " b").
QStringList splitURLs(const QString& text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

}  // namespace

std::optional<ICEConfiguration> ICEConfiguration::fromEnvironment(const Environment& environment)
{
    ICEConfiguration configuration;
    // A variable set to an empty string counts as unset.
    if (const auto stun = environment.value(QLatin1String(EnvVar::kStun)); stun && !stun->isEmpty())
        configuration.servers.push_back(Server{splitURLs(*stun), std::nullopt, std::nullopt});
    if (const auto turn = environment.value(QLatin1String(EnvVar::kTurn)); turn && !turn->isEmpty()) {
        // Credentials go only on the TURN server; unset user or password variables stay nullopt.
        // For example, "turn:a,turn:b" makes one server with two URLs.
        configuration.servers.push_back(Server{splitURLs(*turn), environment.value(QLatin1String(EnvVar::kTurnUser)),
                                               environment.value(QLatin1String(EnvVar::kTurnPass))});
    }
    configuration.forceRelay = environment.flag(QLatin1String(EnvVar::kForceRelay));
    // A relay-only flag with no servers still yields a configuration.
    if (configuration.servers.empty() && !configuration.forceRelay)
        return std::nullopt;
    return configuration;
}

QByteArray ICEConfiguration::encoded() const
{
    json::Json object = json::Json::object();
    object["servers"] = iceJson::toJson(servers);
    object["forceRelay"] = forceRelay;
    return json::dump(object);
}

std::optional<ICEConfiguration> ICEConfiguration::decode(const QByteArray& bytes)
{
    const auto object = json::parseObject(bytes);
    if (!object)
        return std::nullopt;
    json::FieldReader reader(*object);
    const json::Value* servers = reader.find("servers");
    const auto forceRelay = reader.boolean("forceRelay");
    // Both keys are required: "servers" must be present and "forceRelay" must be a boolean.
    if (!reader.ok() || !servers || !forceRelay)
        return std::nullopt;
    auto parsed = iceJson::serversFromJson(*servers);
    if (!parsed)
        return std::nullopt;
    return ICEConfiguration{std::move(*parsed), *forceRelay};
}

std::optional<QString> ICESelection::beginHosting(const Environment& environment)
{
    startTime_ = ICEConfiguration::fromEnvironment(environment).value_or(ICEConfiguration::stunOnly());
    // No status line when the result is plain: the stunOnly fallback, or a STUN-only environment,
    // gives nothing, while STUN plus TURN gives "ICE: 2 server(s)".
    if (startTime_.servers.size() <= 1 && !startTime_.forceRelay)
        return std::nullopt;
    QString line = QStringLiteral("ICE: %1 server(s)").arg(startTime_.servers.size());
    if (startTime_.forceRelay)
        line += QStringLiteral(", relay-only");
    return line;
}

std::optional<ICESelection::ServerUpdate>
ICESelection::receiveServerList(const std::optional<std::vector<ICEConfiguration::Server>>& servers)
{
    // An absent or empty list leaves any earlier serverSupplied_ unchanged.
    if (!servers || servers->empty())
        return std::nullopt;
    serverSupplied_ = ICEConfiguration{*servers, startTime_.forceRelay};
    // A server counts as TURN only when it carries a username.
    const bool hasTurn = std::any_of(servers->cbegin(), servers->cend(),
                                     [](const ICEConfiguration::Server& server) { return server.username.has_value(); });
    // For example, two servers, one with a username, give "ICE servers from server (2, TURN)".
    QString line = QStringLiteral("ICE servers from server (%1").arg(servers->size());
    if (hasTurn)
        line += QStringLiteral(", TURN");
    line += QLatin1Char(')');
    return ServerUpdate{*serverSupplied_, line};
}

}  // namespace tovari
