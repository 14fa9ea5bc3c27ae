#pragma once

#include <QString>

#include <optional>

namespace tovari {

// webrtcbin names each track after its transceiver ("webrtctransceiver0") and will not take
// another name; clients look tracks up by the names we give them. Rewrites the description
// that is sent: every video section names `videoTrackId`, every audio section `audioTrackId`,
// in stream `streamId`, both as "a=msid:" and in the "a=ssrc:… msid:" lines.
QString withTrackIds(const QString& sdp, const QString& streamId, const std::optional<QString>& videoTrackId,
                     const std::optional<QString>& audioTrackId);

}  // namespace tovari
