#pragma once

#include "tovari/ConnectionInfo.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace tovari {

// What the sender knows about its video stream at one moment: its own byte count and what
// the latest receiver report said. Counters run from the start of the stream.
struct RateSample {
    std::uint64_t bytesSent = 0;
    // From the latest receiver report: the highest sequence number received (extended, so it
    // only grows) and the packets lost so far; nothing before the first report.
    std::optional<std::uint64_t> reportedSequence;
    std::int64_t packetsLost = 0;
    std::optional<double> roundTripSeconds;

    bool operator==(const RateSample&) const = default;
};

// The video stream's sample in a statistics report (the outbound stream carrying the most
// packets, and the receiver's report on the same ssrc); nothing without an outbound video stream.
std::optional<RateSample> rateSample(const StatsReport& report);

// The encoder's target bitrate, from the receiver's reports on loss and round-trip time.
//
// Each receiver report tells how many packets were expected and lost since the one before;
// reports are judged together until they span a second and enough packets to judge by. Loss
// above a tenth backs off in proportion to the loss, and not above what got through while the
// sender was using its budget; a round trip well above the path's own in two reports running
// (a queue building up somewhere) backs off by a fixed step, one such report holds. A back-off
// is not repeated before the encoder has had time to act on it. Little loss and a short queue
// let the target climb towards the ceiling, never above it: a quarter a second from the start
// (half the ceiling) until the link first shows its limit, a few percent a second after that.
// Reports on too few packets (a still screen sends next to nothing) are no evidence: the
// target is kept.
//
// Pure: time comes in with every sample; no thread of its own, not locked.
class RateController {
public:
    using Millis = std::chrono::milliseconds;

    // Starts at `startBps` (half the ceiling when not given).
    explicit RateController(int ceilingBps, int floorBps = kDefaultFloorBps, std::optional<int> startBps = {});

    int targetBps() const { return target_; }
    // Takes the sample seen at `now` (a monotonic time); the new target.
    int update(const RateSample& sample, Millis now);

    static constexpr int kDefaultFloorBps = 150'000;

private:
    struct RoundTrip {
        Millis at;
        double seconds;
    };

    // The shortest round trip of the recent past: the path without queues.
    std::optional<double> baseRoundTrip() const;
    void startWindow(const RateSample& sample, Millis now);
    void decide(const RateSample& sample, Millis now);

    const int ceiling_;
    const int floor_;
    int target_;
    std::optional<RateSample> windowStart_;  // the report the window began with
    Millis windowStartedAt_{0};
    std::optional<Millis> lastBackOff_;  // nothing yet: the link's limit is unknown, the target climbs fast
    std::deque<RoundTrip> roundTrips_;
    int queueingReports_ = 0;  // reports in a row with a round trip well above the path's own
};

}  // namespace tovari
