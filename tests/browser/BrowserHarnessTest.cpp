// The browser harness on its own, before any host exists: Chromium in the loopback-only
// namespace loads the test page, which joins the real server as a client; the driver reports
// what the page saw, tells a met condition from an unmet one, and leaves no Chromium running.
#include "BrowserClient.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace tovari {
namespace {

struct Case {
    const char* name;
    QString expectError;
    std::optional<int> minFrames;
    bool met;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class BrowserHarness : public ::testing::TestWithParam<Case> {};

// A room nobody hosts: the server answers the client's "join" with "host-offline".
TEST_P(BrowserHarness, ReportsWhatTheServerToldThePage)
{
    test::ServerProcess server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();

    test::BrowserClientOptions options;
    options.signal = server.url();
    options.room = QString(64, QLatin1Char('a'));
    options.expectError = GetParam().expectError;
    options.minFrames = GetParam().minFrames;
    const auto result = test::runBrowserClient(options);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString() << "\n" << result.log.toStdString();
    const auto& page = result.page;
    SCOPED_TRACE(page.dump() + "\n" + result.log.toStdString());

    EXPECT_EQ(result.met, GetParam().met);
    EXPECT_EQ(page.at("driver").at("met"), GetParam().met);
    EXPECT_EQ(page.at("signaling"), "open");
    EXPECT_EQ(page.at("errors"), nlohmann::json::array({"host-offline"}));
    EXPECT_EQ(page.at("received"), nlohmann::json({{"error", 1}}));
    EXPECT_TRUE(page.at("failures").empty());
    // An unmet condition ends as soon as it cannot be met, not at the time-out.
    EXPECT_LT(page.at("driver").at("elapsedMs").get<int>(), 20000);
    EXPECT_GT(page.at("driver").at("browserProcesses").get<int>(), 0);
    EXPECT_EQ(page.at("driver").at("leftBehind"), 0);
}

INSTANTIATE_TEST_SUITE_P(Conditions, BrowserHarness,
                         ::testing::Values(Case{"ExpectedError", QStringLiteral("host-offline"), std::nullopt, true},
                                           Case{"FramesThatCannotCome", QString(), 1, false}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tovari
