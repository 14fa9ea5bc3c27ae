// The screen stream's rate control on real shaped links: each case runs a real screen track
// and a real GStreamer receiver over a loopback with a rate, a 20 ms delay each way and 1 %
// loss, in a network namespace of the probe's own (the suite's namespace is left alone).
#include "RateLinkProbe.h"
#include "SanitizedBuild.h"

#include <gtest/gtest.h>

namespace tovari::test {
namespace {

constexpr double kCapBps = 3'000'000;
constexpr double kSeconds = 16;

struct LinkCase {
    const char* name;
    int rateKbit;
};

class RateOnShapedLink : public testing::TestWithParam<LinkCase> {};

TEST_P(RateOnShapedLink, PicturesKeepComingAndTheTargetFitsTheLink)
{
    const LinkCase link = GetParam();
    const ProbeRun run = runRateLinkProbe(QStringLiteral(RATE_LINK_PROBE), QStringLiteral(NFQUEUE_DELAYER),
                                          ShapedLink{link.rateKbit}, kSeconds);
    if (run.exitCode == 77)
        GTEST_SKIP() << "no network namespace of the test's own: " << run.output.toStdString();
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const std::string output = run.output.toStdString();

    EXPECT_GT(run.value("frames").value_or(0), 0) << output;
    EXPECT_LE(run.value("max_target").value_or(1e9), kCapBps) << output;
    if (kSanitizedBuild)
        return;  // an instrumented encoder cannot keep a link's pace
    // Pictures keep coming: never three seconds without one, and still coming at the end (on
    // the slowest link every lost packet the retransmission cannot mend in time costs a wait for
    // a keyframe, so the rate can be low there).
    EXPECT_GE(run.value("frames_last_5s").value_or(0), 10) << output;
    EXPECT_LT(run.value("longest_gap_ms").value_or(1e9), 3000) << output;
    // Above 90 % of the link for a few seconds at most (a 5 Mbit/s link is above the cap).
    EXPECT_LE(run.value("above_link_ms").value_or(1e9), 8000) << output;
}

INSTANTIATE_TEST_SUITE_P(Links, RateOnShapedLink,
                         testing::Values(LinkCase{"OneMbit", 1000}, LinkCase{"TwoMbit", 2000},
                                         LinkCase{"FiveMbit", 5000}),
                         [](const testing::TestParamInfo<LinkCase>& one) { return std::string(one.param.name); });

}  // namespace
}  // namespace tovari::test
