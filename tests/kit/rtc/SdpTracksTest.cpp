/*
 * Checks that withTrackIds rewrites the transceiver names in a webrtcbin-shaped offer into the
 * given stream and track ids. A track is named both as an a=msid line and in its ssrc msid lines,
 * each inside its own media section. Every other line is kept. A section whose track id is absent
 * is left untouched.
 */
#include "rtc/SdpTracks.h"

#include "Printers.h"

#include <gtest/gtest.h>

namespace tovari {
namespace {

// Shaped like webrtcbin's offers: bundled sections, track names after the transceivers.
const char* kOffer = "v=0\r\n"
                     "o=- 1 0 IN IP4 0.0.0.0\r\n"
                     "s=-\r\n"
                     "t=0 0\r\n"
                     "a=group:BUNDLE video0 audio1 application2\r\n"
                     "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                     "a=mid:video0\r\n"
                     "a=sendonly\r\n"
                     "a=rtpmap:96 H264/90000\r\n"
                     "a=ssrc:111 msid:tovari webrtctransceiver0\r\n"
                     "a=ssrc:111 cname:x\r\n"
                     "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\n"
                     "a=bundle-only\r\n"
                     "a=mid:audio1\r\n"
                     "a=msid:tovari webrtctransceiver1\r\n"
                     "a=ssrc:222 msid:tovari webrtctransceiver1\r\n"
                     "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                     "a=mid:application2\r\n"
                     "a=sctp-port:5000\r\n";

TEST(SdpTracks, NamesEachTrackOnceInEveryForm)
{
    // The video section has only an ssrc msid line, so its a=msid line must be added. The audio
    // section already has one, which must be rewritten.
    const QString out = withTrackIds(QString::fromLatin1(kOffer), QStringLiteral("tovari"),
                                     QStringLiteral("tovari-screen"), QStringLiteral("tovari-audio"));
    // No transceiver name may survive, in either form, in any section.
    EXPECT_FALSE(out.contains(QLatin1String("webrtctransceiver"))) << out.toStdString();
    // Exactly one each: the audio section's existing a=msid line must be replaced, not duplicated.
    EXPECT_EQ(out.count(QLatin1String("a=msid:tovari tovari-screen\r\n")), 1) << out.toStdString();
    EXPECT_EQ(out.count(QLatin1String("a=msid:tovari tovari-audio\r\n")), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("a=ssrc:111 msid:tovari tovari-screen\r\n")));
    EXPECT_TRUE(out.contains(QLatin1String("a=ssrc:222 msid:tovari tovari-audio\r\n")));
    // Other ssrc attributes keep their text.
    EXPECT_TRUE(out.contains(QLatin1String("a=ssrc:111 cname:x\r\n")));
    // Each msid line stays inside its own section.
    EXPECT_LT(out.indexOf(QLatin1String("a=msid:tovari tovari-screen")), out.indexOf(QLatin1String("m=audio")));
    // The audio msid line must fall between the audio and application section headers, so it is
    // not attached to a neighbouring section.
    EXPECT_GT(out.indexOf(QLatin1String("a=msid:tovari tovari-audio")), out.indexOf(QLatin1String("m=audio")));
    EXPECT_LT(out.indexOf(QLatin1String("a=msid:tovari tovari-audio")), out.indexOf(QLatin1String("m=application")));
    // The data channel section stays last and unchanged, with nothing appended after its final
    // line.
    EXPECT_TRUE(out.endsWith(QLatin1String("a=sctp-port:5000\r\n")));
}

TEST(SdpTracks, LeavesSectionsWithoutATrackAlone)
{
    const QString offer = QString::fromLatin1(kOffer);
    // Only the screen track is named, so the audio section keeps webrtcbin's own name.
    const QString out = withTrackIds(offer, QStringLiteral("tovari"), QStringLiteral("tovari-screen"), std::nullopt);
    EXPECT_TRUE(out.contains(QLatin1String("a=ssrc:222 msid:tovari webrtctransceiver1\r\n")));
    // With no track ids, the offer comes back unchanged, character for character.
    EXPECT_EQ(withTrackIds(offer, QStringLiteral("tovari"), std::nullopt, std::nullopt), offer);
}

}  // namespace
}  // namespace tovari
