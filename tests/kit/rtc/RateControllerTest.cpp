#include "rtc/RateController.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovari {

void PrintTo(const RateSample& sample, std::ostream* os)
{
    *os << "sent " << sample.bytesSent << " bytes, reported up to "
        << (sample.reportedSequence ? std::to_string(*sample.reportedSequence) : std::string("-")) << ", lost "
        << sample.packetsLost
        << ", rtt " << (sample.roundTripSeconds ? std::to_string(*sample.roundTripSeconds) : std::string("-"));
}

namespace {

constexpr int kCeiling = 2'600'000;
constexpr int kFloor = RateController::kDefaultFloorBps;

// One receiver report, `ms` after the one before: the packets it newly covers and how many
// of them were lost, the round trip, and the sender's rate meanwhile; and, where given, the
// range the target must be in once it is taken.
struct Stretch {
    int ms;
    int packets;
    int kbps;
    int lost = 0;
    std::optional<int> rttMs = 40;
    std::optional<std::pair<int, int>> expectKbps = std::nullopt;
};

std::optional<std::pair<int, int>> within(int lowKbps, int highKbps)
{
    return std::pair{lowKbps, highKbps};
}

struct Case {
    std::string name;
    std::vector<Stretch> stretches;
    int startKbps = 2600;
};

// Repeats `stretch` `count` times.
std::vector<Stretch> times(int count, Stretch stretch)
{
    return std::vector<Stretch>(static_cast<size_t>(count), stretch);
}

std::vector<Stretch> operator+(std::vector<Stretch> a, const std::vector<Stretch>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Stretch kClean{1000, 230, 2600};
// Sending at the ceiling into a 1 Mbit/s link: six packets in ten do not arrive.
const Stretch kOverfull{1000, 230, 2600, 138};

class RateControllerCases : public testing::TestWithParam<Case> {};

TEST_P(RateControllerCases, TargetFollowsTheReports)
{
    RateController controller(kCeiling, kFloor, GetParam().startKbps * 1000);
    RateSample sample{0, 1000, 0, 0.04};
    RateController::Millis now{0};
    controller.update(sample, now);
    int step = 0;
    for (const Stretch& stretch : GetParam().stretches) {
        ++step;
        now += RateController::Millis(stretch.ms);
        *sample.reportedSequence += static_cast<std::uint64_t>(stretch.packets);
        sample.bytesSent += static_cast<std::uint64_t>(stretch.kbps) * 1000 / 8 * static_cast<std::uint64_t>(stretch.ms) / 1000;
        sample.packetsLost += stretch.lost;
        sample.roundTripSeconds = stretch.rttMs ? std::optional<double>(*stretch.rttMs / 1000.0) : std::nullopt;
        const int target = controller.update(sample, now);
        EXPECT_LE(target, kCeiling) << "step " << step;
        EXPECT_GE(target, kFloor) << "step " << step;
        if (stretch.expectKbps) {
            EXPECT_GE(target, stretch.expectKbps->first * 1000) << "step " << step;
            EXPECT_LE(target, stretch.expectKbps->second * 1000) << "step " << step;
        }
    }
}

Stretch expecting(Stretch stretch, std::optional<std::pair<int, int>> range)
{
    stretch.expectKbps = range;
    return stretch;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RateControllerCases,
    testing::Values(
        // Half the ceiling at first, then a quarter more a second while the link shows no limit.
        Case{"CleanLinkClimbsFastToTheCeilingAndStays",
             {expecting(kClean, within(1600, 1650)), expecting(kClean, within(2000, 2050)),
              expecting(kClean, within(2500, 2550)), expecting(kClean, within(2600, 2600)),
              expecting(kClean, within(2600, 2600))},
             1300},
        Case{"OnePercentRandomLossIsNoCongestion",
             times(9, {1000, 230, 2600, 2}) + std::vector{expecting({1000, 230, 2600, 2}, within(2600, 2600))}},
        // What got through was ~1 Mbit/s: the target goes under it in one step.
        Case{"OverfullLinkBacksOffUnderWhatGotThrough", {expecting(kOverfull, within(150, 900))}},
        Case{"ModerateLossHolds",
             {expecting(kOverfull, within(150, 900)), expecting({1000, 80, 880, 4}, within(150, 900)),
              expecting({1000, 80, 880, 4}, within(150, 900))}},
        // One late report holds; the second backs off. The report after a back-off still
        // speaks of the rate before it: held; then backed off again.
        Case{"RisingRoundTripBacksOffBeforeLoss",
             times(3, kClean) + std::vector{expecting({1000, 230, 2600, 0, 200}, within(2600, 2600)),
                                            expecting({1000, 230, 2600, 0, 240}, within(2150, 2250)),
                                            expecting({1000, 200, 2200, 0, 240}, within(2150, 2250)),
                                            expecting({1000, 200, 2200, 0, 240}, within(1800, 1930))}},
        Case{"OneLateReportIsAHiccup",
             {expecting(kClean, within(1600, 1650)), expecting({1000, 230, 2600, 0, 200}, within(1600, 1650)),
              expecting(kClean, within(2000, 2050))},
             1300},
        Case{"ReportsJustAfterABackOffDoNotCountTwice",
             {expecting(kOverfull, within(150, 900)), expecting(kOverfull, within(800, 850)),
              expecting(kOverfull, within(150, 700))}},
        Case{"RoundTripOfALongPathIsNoQueue", times(5, {1000, 230, 2600, 0, 300}) +
                                                  std::vector{expecting({1000, 230, 2600, 0, 310}, within(2600, 2600))}},
        // A still screen sends next to nothing: the same report again, then reports on a trickle.
        // No evidence: no drain to the floor and no climb.
        Case{"StillScreenKeepsTheTarget",
             std::vector{expecting(kOverfull, within(800, 850))} + times(10, {1000, 0, 0, 0, std::nullopt}) +
                 times(10, {1000, 3, 20}) + std::vector{expecting({1000, 3, 20, 1}, within(800, 850))}},
        Case{"SparsePacketsCountOnceEnoughHaveGone",
             std::vector{expecting(kOverfull, within(150, 900))} + times(2, {1000, 10, 100}) +
                 std::vector{expecting({1000, 10, 100, 15}, within(150, 700))}},
        // After the link has shown its limit, about 8 % a second: from ~830 kbit/s back to the
        // ceiling takes well over ten seconds.
        Case{"RecoveryIsGradual",
             std::vector{expecting(kOverfull, within(150, 900)), expecting(kClean, within(800, 1000))} +
                 times(8, kClean) + std::vector{expecting(kClean, within(1500, 2200))} + times(10, kClean) +
                 std::vector{expecting(kClean, within(2600, 2600))}},
        Case{"TotalLossStopsAtTheFloor", times(10, {1000, 230, 2600, 230}) +
                                             std::vector{expecting({1000, 30, 150, 30}, within(150, 150))}},
        // Under a second is no window: the report of 60 % loss is judged with the rest.
        Case{"ShortStretchesAddUpToAWindow",
             {expecting({400, 92, 2600, 55}, within(2600, 2600)), expecting({400, 92, 2600, 55}, within(2600, 2600)),
              expecting({400, 92, 2600, 55}, within(150, 900))}}),
    [](const testing::TestParamInfo<Case>& one) { return one.param.name; });

TEST(RateController, ReportsOnANewStreamStartAFreshWindow)
{
    RateController controller(kCeiling, kFloor, kCeiling);
    EXPECT_EQ(controller.update({0, std::nullopt, 0, std::nullopt}, RateController::Millis(0)), kCeiling)
        << "no report yet";
    controller.update({10'000'000, 10'000, 0, 0.04}, RateController::Millis(0));
    // The sequence went back: nothing can be judged from the difference.
    EXPECT_EQ(controller.update({10'100'000, 100, 90, 0.04}, RateController::Millis(1000)), kCeiling);
    EXPECT_LT(controller.update({10'400'000, 400, 290, 0.04}, RateController::Millis(2000)), kCeiling);
}

StatsEntry entry(const char* id, const char* type, std::initializer_list<std::pair<const char*, QVariant>> values)
{
    StatsEntry made{QString::fromLatin1(id), QString::fromLatin1(type), {}};
    for (const auto& [key, value] : values)
        made.values.insert(QString::fromLatin1(key), value);
    return made;
}

const QVariant kAudio = QStringLiteral("audio");

TEST(RateSampleFromStats, TheVideoStreamAndItsReceiverReport)
{
    const StatsReport report{
        entry("out-audio", "outbound-rtp", {{"ssrc", 11u}, {"kind", kAudio}, {"packetsSent", 900ull}, {"bytesSent", 90'000ull}}),
        entry("remote-audio", "remote-inbound-rtp",
              {{"ssrc", 11u}, {"highestSequence", 900u}, {"packetsLost", 50}, {"roundTripTime", 0.5}}),
        entry("out-video", "outbound-rtp", {{"ssrc", 22u}, {"packetsSent", 700ull}, {"bytesSent", 800'000ull}}),
        entry("remote-video", "remote-inbound-rtp",
              {{"ssrc", 22u}, {"highestSequence", 5000u}, {"packetsLost", 7}, {"roundTripTime", 0.04}}),
    };
    EXPECT_EQ(rateSample(report), (RateSample{800'000, 5000, 7, 0.04}));
}

TEST(RateSampleFromStats, WithoutReceiverReportOnlyTheSendersCount)
{
    const StatsReport report{
        entry("out-video", "outbound-rtp", {{"ssrc", 22u}, {"packetsSent", 30ull}, {"bytesSent", 30'000ull}}),
        entry("remote-other", "remote-inbound-rtp",
              {{"ssrc", 99u}, {"highestSequence", 10u}, {"packetsLost", 7}, {"roundTripTime", 0.04}}),
    };
    EXPECT_EQ(rateSample(report), (RateSample{30'000, std::nullopt, 0, std::nullopt}));
}

TEST(RateSampleFromStats, NoOutboundStreamNoSample)
{
    EXPECT_EQ(rateSample({entry("pair", "candidate-pair", {})}), std::nullopt);
    EXPECT_EQ(rateSample({entry("out-audio", "outbound-rtp", {{"kind", kAudio}, {"packetsSent", 5ull}})}),
              std::nullopt);
}

}  // namespace
}  // namespace tovari
