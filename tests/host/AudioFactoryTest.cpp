// A peer connection factory built around a custom audio device: the device's lifecycle as the
// factory drives it, and its recorded sound going out as the sound track.
#include "tovari/AudioDevice.h"
#include "tovari/PeerConnectionFactory.h"
#include "tovari/WebRTCClient.h"

#include "TovariAudioFactory.h"

#include "PeerPair.h"
#include "SyntheticMedia.h"
#include "Printers.h"

#include <gtest/gtest.h>

#include <future>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::PeerPair;
using test::RecordingDelegate;
using test::ToneDevice;

TEST(TovariAudioFactory, DrivesTheDeviceAndItsSoundGoesOut)
{
    // The test keeps its own reference to the device so it can still read the call log after the
    // pair and the factory are gone.
    const auto device = std::make_shared<ToneDevice>();
    // Making the factory already initializes the device, so the log holds exactly one call before
    // any peer connection exists.
    auto factory = TovariAudioFactory::factoryWithAudioDevice(device);
    EXPECT_EQ(device->calls(), std::vector<std::string>{"initializeWithDelegate"});
    {
        PeerPair pair({.hostFactory = factory});
        ASSERT_TRUE(pair.host().addAudioTrack(QStringLiteral("tovari-audio")).ok());
        EXPECT_EQ(device->calls().size(), 1u) << "nothing recorded before the track sends";

        // The offer only arrives through the callback, so a promise turns it into a future that
        // the test can wait on with a bound.
        std::promise<QString> offered;
        pair.negotiate({QStringLiteral("tovari-control")},
                       [&](const SessionDescription& offer) { offered.set_value(offer.sdp); });
        auto offer = offered.get_future();
        ASSERT_EQ(offer.wait_for(10s), std::future_status::ready);
        const QString sdp = offer.get();
        EXPECT_TRUE(sdp.contains(QLatin1String("m=audio"))) << sdp.toStdString();
        EXPECT_FALSE(sdp.contains(QLatin1String("m=video"))) << sdp.toStdString();
        EXPECT_TRUE(sdp.contains(QLatin1String("OPUS/48000/2"), Qt::CaseInsensitive)) << sdp.toStdString();
        // The msid line pairs the stream id "tovari" with the track id passed to addAudioTrack
        // above.
        EXPECT_TRUE(sdp.contains(QLatin1String("a=msid:tovari tovari-audio"))) << sdp.toStdString();

        ASSERT_TRUE(pair.waitConnected());
        EXPECT_TRUE(pair.remoteEvents().waitFor([](const RecordingDelegate& e) { return e.remoteAudioTracks > 0; }))
            << "the tone reaches the other side";
        EXPECT_GT(device->delivered(), 0);
        // By the time sound has reached the remote side, recording has been initialized and
        // started exactly once, in that order, after the initial delegate call.
        EXPECT_EQ(device->calls(), (std::vector<std::string>{"initializeWithDelegate", "initializeRecording",
                                                               "startRecording"}));
        pair.closeHost();
        EXPECT_EQ(device->calls().back(), "stopRecording") << "the last sending track stopped";
    }
    // The pair's scope has already closed, so this releases the last reference the test holds to
    // the factory, and that is what terminates the device.
    factory.reset();
    EXPECT_EQ(device->calls().back(), "terminateDevice");
}

}  // namespace
}  // namespace tovari
