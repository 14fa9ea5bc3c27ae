/*
 * Drives a RateController from the connection's statistics. A 500 ms timer calls poll, which asks
 * the connection for a report and turns it into a RateSample inside the completion. The completion
 * then posts the sample back to this object's thread. There take feeds it to the controller with a
 * monotonic clock and passes any new target to the encoder.
 */
#include "rtc/ScreenRateAdapter.h"

#include "platform/gst/GstPeerConnection.h"
#include "tovari/HandOver.h"

#include <QAbstractEventDispatcher>
#include <QLoggingCategory>

namespace tovari {
namespace {

Q_LOGGING_CATEGORY(lcRate, "tovari.rate", QtWarningMsg)

using namespace std::chrono_literals;

constexpr auto kPollInterval = 500ms;

}  // namespace

std::unique_ptr<ScreenRateAdapter> ScreenRateAdapter::start(gst::GstPeerConnection& connection, int ceilingBps)
{
    // Without an event dispatcher the timer could never fire, so no adapter is made.
    if (!QAbstractEventDispatcher::instance())
        return nullptr;
    return std::unique_ptr<ScreenRateAdapter>(new ScreenRateAdapter(connection, ceilingBps));
}

ScreenRateAdapter::ScreenRateAdapter(gst::GstPeerConnection& connection, int ceilingBps)
    : connection_(connection), controller_(ceilingBps)
{
    // The encoder starts at the controller's first target, which is half the ceiling.
    connection_.setVideoBitrate(controller_.targetBps());
    clock_.start();
    timer_.setInterval(kPollInterval);
    connect(&timer_, &QTimer::timeout, this, &ScreenRateAdapter::poll);
    timer_.start();
}

void ScreenRateAdapter::poll()
{
    // A slow request can outlast the 500 ms tick; later ticks are skipped until the posted result
    // clears asking_ on this thread, even when the report failed.
    if (asking_)
        return;
    asking_ = true;
    connection_.getStats([this](Result<StatsReport> report) {
        std::optional<RateSample> sample;
        if (report)
            sample = rateSample(*report);
        postTo(this, [this, sample] {
            asking_ = false;
            if (sample)
                take(*sample);
        });
    });
}

void ScreenRateAdapter::take(const RateSample& sample)
{
    const int before = controller_.targetBps();
    // clock_ was started in the constructor, so the elapsed milliseconds give update the monotonic
    // time it expects.
    const int target = controller_.update(sample, RateController::Millis(clock_.elapsed()));
    if (target == before)
        return;
    connection_.setVideoBitrate(target);
    // Only backing off is worth a line: climbing back happens a step a second.
    if (target < before)
        qCInfo(lcRate) << "screen bitrate lowered to" << target / 1000 << "kbit/s";
}

}  // namespace tovari
