// The browser client as a newcomer uses it, end to end on one machine: the real tovari-server
// serving web/, tovari-host --headless signed in to it, and headless Chromium driving the page
// (tests/e2e/run-web-client.mjs). The person at the computer approves the browser with
// `tovari-host approve`; the click made on the picture must land in the X display.
#include "DisplayInputLock.h"
#include "EventLoop.h"
#include "HostProcess.h"
#include "ServerProcess.h"
#include "TestServices.h"
#include "WebJourney.h"
#include "XInputRecorder.h"

#include "tovari/Platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/xproto.h>

#include <algorithm>

namespace tovari {
namespace {

TEST(WebClientJourney, SignInConnectApproveSeeAndClick)
{
    ASSERT_TRUE(test::haveDisplay());
    test::DisplayInputLock lock;
    ASSERT_TRUE(lock.acquire());
    test::XInputRecorder recorder;
    ASSERT_TRUE(recorder.ready());
    auto opened = platform::openEventPoster();
    ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
    std::shared_ptr<EventPoster> poster = std::move(opened).value();

    test::ServerProcess server(test::ServerProcess::WithAccounts{});
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    ASSERT_TRUE(test::addJourneyUser(server));
    test::HostProcess host(test::journeyHostEnvironment(server));
    ASSERT_TRUE(host.waitForOutput(QStringLiteral("— computer registered"))) << host.output().toStdString();
    ASSERT_TRUE(host.waitForOutput(QStringLiteral("[Host] Signaling connected"))) << host.output().toStdString();

    // The left monitor's quarter across, half down.
    test::WebDriver driver(server.httpUrl(), {QStringLiteral("click=0.25,0.5"), QStringLiteral("echo")});
    const QString key = test::approveWhenAsked(host, driver);
    ASSERT_FALSE(key.isEmpty()) << host.output().toStdString() << driver.log().toStdString() << driver.result().dump();
    EXPECT_TRUE(key.startsWith(QLatin1String("browser-")));

    ASSERT_TRUE(test::waitUntil([&] { return !driver.running(); }, std::chrono::seconds(100)));
    const nlohmann::json seen = driver.result();
    SCOPED_TRACE(seen.dump() + "\n" + driver.log().toStdString() + "\n" + host.output().toStdString());
    ASSERT_TRUE(seen.is_object());
    EXPECT_TRUE(seen.at("driver").at("met").get<bool>());
    // Waiting for approval was shown before the picture.
    const auto& states = seen.at("states");
    const auto waiting = std::find(states.begin(), states.end(), "waiting");
    EXPECT_NE(waiting, states.end());
    EXPECT_NE(std::find(waiting, states.end(), "connected"), states.end());
    EXPECT_EQ(seen.at("driver").at("leftBehind"), 0);

    // The display has two monitors; the host captures the left one, 1920×1080 at the origin.
    const auto records = recorder.collect(*poster);
    const auto press = std::find_if(records.begin(), records.end(), [](const test::XInputRecord& r) {
        return r.type == XCB_BUTTON_PRESS && r.detail == 1;
    });
    ASSERT_NE(press, records.end());
    EXPECT_NEAR(press->rootX, 480, 2);
    EXPECT_NEAR(press->rootY, 540, 2);
    EXPECT_NE(std::find_if(press, records.end(), [](const test::XInputRecord& r) {
        return r.type == XCB_BUTTON_RELEASE && r.detail == 1;
    }), records.end());
}

}  // namespace
}  // namespace tovari
