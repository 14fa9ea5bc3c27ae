#pragma once

#include "rtc/RateController.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace tovari {

namespace gst {
class GstPeerConnection;
}

// Keeps the screen encoder's average to what the link takes: twice a second it asks the
// connection for statistics, hands the video stream's sample to its own thread and gives the
// controller's target to the encoders.
//
// Threads: built, driven and destroyed on the owner's thread, whose event loop runs the timer.
// The statistics completion runs on webrtcbin's thread inside the connection's callback gate,
// and only posts to this object: close the connection before destroying this, and no late
// result can reach it.
class ScreenRateAdapter final : public QObject {
public:
    // Nothing when the owner's thread has no event loop to run a timer on: the encoder then
    // keeps the rate it was built with.
    static std::unique_ptr<ScreenRateAdapter> start(gst::GstPeerConnection& connection, int ceilingBps);

    int targetBps() const { return controller_.targetBps(); }

private:
    ScreenRateAdapter(gst::GstPeerConnection& connection, int ceilingBps);
    void poll();
    void take(const RateSample& sample);

    gst::GstPeerConnection& connection_;
    RateController controller_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool asking_ = false;  // one statistics request at a time
};

}  // namespace tovari
