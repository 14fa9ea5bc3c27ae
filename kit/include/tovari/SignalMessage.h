#pragma once

#include "tovari/ICEConfiguration.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tovari {

enum class SignalingRole { host, client };

// "host" or "client": the text that travels in `SignalMessage::role`.
QString rawValue(SignalingRole role);

// The one flat record exchanged with the signaling server, in both directions. The JSON
// key of each field is its name. Aggregate: build with designated initializers.
struct SignalMessage {
    QString type{};
    std::optional<QString> room{};
    std::optional<QString> role{};
    std::optional<QString> sdp{};
    std::optional<QString> candidate{};
    std::optional<QString> sdpMid{};
    std::optional<std::int32_t> sdpMLineIndex{};
    std::optional<QString> reason{};
    std::optional<QString> hostProof{};
    std::optional<QString> accessToken{};
    std::optional<QString> clientID{};
    std::optional<QString> userEmail{};
    std::optional<std::vector<ICEConfiguration::Server>> iceServers{};

    bool operator==(const SignalMessage&) const = default;

    // One compact JSON object; absent fields are left out, never written as null.
    QByteArray encoded() const;

    // Strict decoding: `type` must be a string; a missing or null key is absent; unknown
    // keys are ignored; any value of the wrong type (including a non-integral or out-of-range
    // `sdpMLineIndex`, or `urls` that is not an array of strings) rejects the whole message.
    static std::optional<SignalMessage> decode(const QByteArray& json);
};

}  // namespace tovari
