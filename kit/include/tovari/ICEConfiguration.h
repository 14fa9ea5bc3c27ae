#pragma once

#include "tovari/Environment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovari {

// Which STUN and TURN servers a peer connection uses, and whether it may use relayed
// paths only. The relay-only flag is only ever set locally.
struct ICEConfiguration {
    struct Server {
        QStringList urls;                     // passed to the ICE agent unchanged
        std::optional<QString> username;      // TURN user name
        std::optional<QString> credential;    // TURN password

        bool operator==(const Server&) const = default;

        // JSON object {"urls":[…],"username":…,"credential":…}; absent texts are left out.
        QByteArray encoded() const;
        static std::optional<Server> decode(const QByteArray& json);
    };

    std::vector<Server> servers;
    bool forceRelay = false;

    bool operator==(const ICEConfiguration&) const = default;

    // The built-in default: the one STUN server configured at build time, not relay-only.
    static ICEConfiguration stunOnly();

    // The configuration the environment asks for ("TOVARI_STUN", "TOVARI_TURN",
    // "TOVARI_TURN_USER", "TOVARI_TURN_PASS", "TOVARI_FORCE_RELAY"), or nothing when it
    // names no server and does not ask for relay-only.
    static std::optional<ICEConfiguration> fromEnvironment(const Environment& environment);

    // JSON object {"servers":[…],"forceRelay":bool}; both keys required when decoding.
    QByteArray encoded() const;
    static std::optional<ICEConfiguration> decode(const QByteArray& json);
};

// The host's choice of the configuration in use, across hosting starts, connection
// attempts and server-supplied lists. Owned by the session controller (main thread).
class ICESelection {
public:
    // At every hosting start: the environment's configuration or the built-in default.
    // Returns the activity-log line to write, if the configuration deserves one.
    std::optional<QString> beginHosting(const Environment& environment);

    struct ServerUpdate {
        ICEConfiguration configuration;  // apply at once to the current peer client
        QString logLine;
    };
    // An "ice-servers" message. A present, non-empty list replaces any earlier
    // server-supplied configuration, keeping the local relay-only flag; otherwise nothing changes.
    std::optional<ServerUpdate> receiveServerList(const std::optional<std::vector<ICEConfiguration::Server>>& servers);

    // For the peer client of each connection attempt.
    const ICEConfiguration& startTime() const { return startTime_; }
    // For the peer client rebuilt after a client leaves.
    const ICEConfiguration& afterClientLeft() const { return serverSupplied_ ? *serverSupplied_ : startTime_; }

private:
    ICEConfiguration startTime_ = ICEConfiguration::stunOnly();
    std::optional<ICEConfiguration> serverSupplied_;  // kept across stops and restarts of hosting
};

}  // namespace tovari
