#include "rtc/SdpTracks.h"

#include <QStringList>

namespace tovari {

QString withTrackIds(const QString& sdp, const QString& streamId, const std::optional<QString>& videoTrackId,
                     const std::optional<QString>& audioTrackId)
{
    const QString lineEnd = sdp.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    const QStringList lines = sdp.split(lineEnd);
    QStringList out;
    out.reserve(lines.size() + 4);
    std::optional<QString> track;  // of the current media section
    bool msidWritten = false;
    const auto writeMsid = [&] {
        if (track && !msidWritten)
            out.append(QStringLiteral("a=msid:%1 %2").arg(streamId, *track));
        msidWritten = true;
    };
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("m="))) {
            if (line.startsWith(QLatin1String("m=video")))
                track = videoTrackId;
            else if (line.startsWith(QLatin1String("m=audio")))
                track = audioTrackId;
            else
                track.reset();
            msidWritten = false;
            out.append(line);
            continue;
        }
        if (!track) {
            out.append(line);
            continue;
        }
        if (line.startsWith(QLatin1String("a=msid:")))
            continue;  // replaced by ours
        if (line.startsWith(QLatin1String("a=ssrc:"))) {
            const qsizetype msid = line.indexOf(QLatin1String(" msid:"));
            if (msid >= 0) {
                writeMsid();
                out.append(line.left(msid) + QStringLiteral(" msid:%1 %2").arg(streamId, *track));
                continue;
            }
        }
        // Attributes of the section end where the next section or the text ends; place ours
        // before the first ssrc line or the first line after the mid.
        if (line.startsWith(QLatin1String("a=mid:"))) {
            out.append(line);
            writeMsid();
            continue;
        }
        out.append(line);
    }
    return out.join(lineEnd);
}

}  // namespace tovari
