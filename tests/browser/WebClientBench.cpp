// The browser client's figures through the real tovari-server and tovari-host, in headless
// Chromium: from the click on Connect to the first painted frame for a browser already
// approved (the median of several sessions), and the control channel's round trip (the median
// of a bounded number of echoes, since the host logs each one). Prints
//   BENCH browser_first_frame_ms <median> ms
//   BENCH browser_input_rtt_ms <median> ms
#include "BenchFigures.h"
#include "TestServices.h"
#include "WebJourney.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace tovari {
namespace {

constexpr int kSessions = 7;
constexpr int kEchoes = 20;

std::vector<double> samples(const nlohmann::json& values)
{
    std::vector<double> out;
    for (const auto& value : values)
        out.push_back(value.get<double>());
    return out;
}

TEST(WebClientBench, FirstFrameAndRoundTrip)
{
    ASSERT_TRUE(test::haveDisplay());
    test::WebJourney journey;
    ASSERT_EQ(journey.setUpError(), QString());
    test::WebDriver driver(journey.server().httpUrl(),
                           {QStringLiteral("reconnectTimes=%1").arg(kSessions), QStringLiteral("echoTimes=%1").arg(kEchoes)},
                           std::chrono::seconds(240));
    QString why;
    ASSERT_FALSE(journey.approveWaitingBrowser(driver, why).isEmpty()) << why.toStdString();
    ASSERT_TRUE(driver.waitForExit(std::chrono::seconds(250))) << driver.log().toStdString();
    const nlohmann::json seen = driver.result();
    ASSERT_TRUE(seen.is_object()) << driver.log().toStdString();
    ASSERT_TRUE(seen.at("driver").at("met").get<bool>()) << seen.dump() << driver.log().toStdString();

    const auto frames = samples(seen.at("firstFrameTimes"));
    const auto echoes = samples(seen.at("echoTimes"));
    ASSERT_EQ(frames.size(), std::size_t{kSessions});
    ASSERT_EQ(echoes.size(), std::size_t{kEchoes});
    std::printf("BENCH browser_first_frame_ms %.0f ms\n", bench::percentile(frames, 0.5));
    std::printf("BENCH browser_input_rtt_ms %.1f ms\n", bench::percentile(echoes, 0.5));
    std::fflush(stdout);
}

}  // namespace
}  // namespace tovari
