#include "rtc/RateController.h"

#include <algorithm>
#include <cmath>

namespace tovari {
namespace {

using namespace std::chrono_literals;

constexpr RateController::Millis kWindow = 1s;
// A window that has not carried enough packets by then is dropped undecided.
constexpr RateController::Millis kLongestWindow = 5s;
// Fewer packets than this say nothing about the path (a still screen, a tiny picture).
constexpr std::uint64_t kEvidencePackets = 30;

constexpr double kBackOffLoss = 0.10;  // above: the link is full
constexpr double kHoldLoss = 0.02;     // between the two: hold; below: climb
// A round trip this much above the path's own means packets wait in a queue.
constexpr double kQueueingSeconds = 0.06;
constexpr double kQueueingBackOff = 0.85;
// After loss, the target stays under what got through.
constexpr double kDeliveredShare = 0.8;
// The sender counts as using its budget when it sent at least this share of it.
constexpr double kBudgetUsed = 0.6;
constexpr double kClimbPerSecond = 0.08;
constexpr double kFirstClimbPerSecond = 0.25;
// How long the encoder takes to act on a new target, and its reports to show it.
constexpr RateController::Millis kSettling = 2s;
constexpr RateController::Millis kBaseRoundTripMemory = 30s;

}  // namespace

std::optional<RateSample> rateSample(const StatsReport& report)
{
    const StatsEntry* outbound = nullptr;
    for (const StatsEntry& entry : report) {
        if (entry.type != QLatin1String("outbound-rtp"))
            continue;
        if (entry.values.value(QStringLiteral("kind")).toString() == QLatin1String("audio"))
            continue;
        if (!outbound || entry.values.value(QStringLiteral("packetsSent")).toULongLong() >
                             outbound->values.value(QStringLiteral("packetsSent")).toULongLong())
            outbound = &entry;
    }
    if (!outbound)
        return std::nullopt;
    RateSample sample;
    sample.bytesSent = outbound->values.value(QStringLiteral("bytesSent")).toULongLong();
    const QVariant ssrc = outbound->values.value(QStringLiteral("ssrc"));
    for (const StatsEntry& entry : report) {
        if (entry.type != QLatin1String("remote-inbound-rtp") || entry.values.value(QStringLiteral("ssrc")) != ssrc)
            continue;
        const QVariant sequence = entry.values.value(QStringLiteral("highestSequence"));
        if (!sequence.isValid())
            break;
        sample.reportedSequence = sequence.toULongLong();
        sample.packetsLost = entry.values.value(QStringLiteral("packetsLost")).toLongLong();
        const QVariant roundTrip = entry.values.value(QStringLiteral("roundTripTime"));
        if (roundTrip.isValid())
            sample.roundTripSeconds = roundTrip.toDouble();
        break;
    }
    return sample;
}

RateController::RateController(int ceilingBps, int floorBps, std::optional<int> startBps)
    : ceiling_(ceilingBps), floor_(std::min(floorBps, ceilingBps)),
      target_(std::clamp(startBps.value_or(ceilingBps / 2), floor_, ceiling_))
{
}

int RateController::update(const RateSample& sample, Millis now)
{
    if (!sample.reportedSequence)
        return target_;  // no report yet
    if (!windowStart_ || *sample.reportedSequence < *windowStart_->reportedSequence) {
        // The first report, or one on a new stream.
        startWindow(sample, now);
        return target_;
    }
    if (*sample.reportedSequence == *windowStart_->reportedSequence && sample.packetsLost == windowStart_->packetsLost)
        return target_;  // the same report again, or one on nothing sent since
    if (sample.roundTripSeconds && *sample.roundTripSeconds > 0) {
        roundTrips_.push_back({now, *sample.roundTripSeconds});
        while (now - roundTrips_.front().at > kBaseRoundTripMemory)
            roundTrips_.pop_front();
        const std::optional<double> base = baseRoundTrip();
        queueingReports_ = *sample.roundTripSeconds - base.value_or(*sample.roundTripSeconds) > kQueueingSeconds
                               ? queueingReports_ + 1
                               : 0;
    }
    const Millis elapsed = now - windowStartedAt_;
    if (elapsed < kWindow)
        return target_;
    if (*sample.reportedSequence - *windowStart_->reportedSequence >= kEvidencePackets)
        decide(sample, now);
    else if (elapsed < kLongestWindow)
        return target_;
    startWindow(sample, now);
    return target_;
}

void RateController::startWindow(const RateSample& sample, Millis now)
{
    windowStart_ = sample;
    windowStartedAt_ = now;
}

std::optional<double> RateController::baseRoundTrip() const
{
    if (roundTrips_.empty())
        return std::nullopt;
    return std::min_element(roundTrips_.begin(), roundTrips_.end(),
                            [](const RoundTrip& a, const RoundTrip& b) { return a.seconds < b.seconds; })
        ->seconds;
}

void RateController::decide(const RateSample& sample, Millis now)
{
    const double seconds = std::chrono::duration<double>(now - windowStartedAt_).count();
    const auto expected = static_cast<double>(*sample.reportedSequence - *windowStart_->reportedSequence);
    const double lost = std::clamp(static_cast<double>(sample.packetsLost - windowStart_->packetsLost), 0.0, expected);
    const double loss = lost / expected;
    const double sentBps = static_cast<double>(sample.bytesSent - windowStart_->bytesSent) * 8 / seconds;
    // One late report can be a hiccup anywhere; two in a row are a queue.
    const bool queueing = queueingReports_ >= 2;
    // The reports just after a back-off still speak of the rate before it.
    const bool settling = lastBackOff_ && now - *lastBackOff_ < kSettling;

    double target = target_;
    if (loss > kBackOffLoss || queueing) {
        if (settling)
            return;
        if (loss > kBackOffLoss) {
            target *= 1 - loss / 2;
            if (sentBps >= kBudgetUsed * target_)
                target = std::min(target, kDeliveredShare * sentBps * (1 - loss));
        } else {
            target *= kQueueingBackOff;
        }
        lastBackOff_ = now;
    } else if (loss <= kHoldLoss && !settling && queueingReports_ == 0) {
        target *= 1 + (lastBackOff_ ? kClimbPerSecond : kFirstClimbPerSecond) * std::min(seconds, 5.0);
    }
    target_ = static_cast<int>(std::clamp(std::round(target), static_cast<double>(floor_), static_cast<double>(ceiling_)));
}

}  // namespace tovari
