// The browser client as a newcomer uses it, end to end on one machine: the real tovari-server
// serving web/, tovari-host --headless signed in to it, and headless Chromium driving the page
// (tests/e2e/run-web-client.mjs). The person at the computer approves the browser with
// `tovari-host approve`; the click made on the picture must land in the X display.
#include "DisplayInputLock.h"
#include "EventLoop.h"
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

using test::WebDriver;
using test::WebJourney;

bool sawInOrder(const nlohmann::json& states, std::initializer_list<const char*> expected)
{
    auto at = states.begin();
    for (const char* state : expected) {
        at = std::find(at, states.end(), state);
        if (at == states.end())
            return false;
    }
    return true;
}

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

    WebJourney journey;
    ASSERT_EQ(journey.setUpError(), QString());

    // The left monitor's quarter across, half down.
    WebDriver driver(journey.server().httpUrl(), {QStringLiteral("click=0.25,0.5"), QStringLiteral("echo")},
                     std::chrono::seconds(90));
    QString why;
    const QString key = journey.approveWaitingBrowser(driver, why);
    ASSERT_FALSE(key.isEmpty()) << why.toStdString() << driver.result().dump();
    EXPECT_TRUE(key.startsWith(QLatin1String("browser-")));

    ASSERT_TRUE(driver.waitForExit(std::chrono::seconds(100))) << driver.log().toStdString();
    const nlohmann::json seen = driver.result();
    SCOPED_TRACE(seen.dump() + "\n" + driver.log().toStdString() + "\n" + journey.host().output().toStdString());
    ASSERT_TRUE(seen.is_object());
    EXPECT_TRUE(seen.at("driver").at("met").get<bool>());
    // Waiting for approval was shown before the picture.
    EXPECT_TRUE(sawInOrder(seen.at("states"), {"waiting", "connected"}));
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

// What goes wrong around a session, in the order a user might meet it: a mistyped password, a
// second browser while the first is connected, the computer's host restarting, an access token
// outliving its (here short) lifetime, and the session ended on the server.
TEST(WebClientJourney, FailuresAreShownAndRecoveredFrom)
{
    ASSERT_TRUE(test::haveDisplay());
    // Short enough to expire within the journey; the host, on the same account, lives with it too.
    WebJourney journey({QStringLiteral("--token-lifetime"), QStringLiteral("12")});
    ASSERT_EQ(journey.setUpError(), QString());

    WebDriver driver(journey.server().httpUrl(),
                     {QStringLiteral("wrongPassword"), QStringLiteral("roomBusy"), QStringLiteral("hostRestart"),
                      QStringLiteral("expiredSession"), QStringLiteral("endedSession")},
                     std::chrono::seconds(240));
    QString why;
    ASSERT_FALSE(journey.approveWaitingBrowser(driver, why).isEmpty()) << why.toStdString() << driver.result().dump();

    // The page says when it waits for the computer to come back.
    if (driver.waitForLog(QStringLiteral("waiting: the host to restart"), std::chrono::seconds(120))) {
        EXPECT_EQ(journey.restartHost(), QString());
    }

    ASSERT_TRUE(driver.waitForExit(std::chrono::seconds(200))) << driver.log().toStdString();
    const nlohmann::json seen = driver.result();
    SCOPED_TRACE(seen.dump() + "\n" + driver.log().toStdString() + "\n" + journey.host().output().toStdString());
    ASSERT_TRUE(seen.is_object());
    EXPECT_TRUE(seen.at("driver").at("met").get<bool>());
    EXPECT_EQ(seen.value("otherBrowsersLeftBehind", -1), 0);
    EXPECT_EQ(seen.at("driver").at("leftBehind"), 0);

    EXPECT_EQ(seen.at("wrongPassword").at("shown"), "Invalid login credentials");
    EXPECT_EQ(seen.at("roomBusy").at("status"), "Someone else is connected to this computer.");
    // Lost, then the picture again, with no approval asked for a browser already allowed.
    const auto& restart = seen.at("hostRestart");
    EXPECT_TRUE(sawInOrder(restart, {"lost", "connecting", "connected"})) << restart.dump();
    EXPECT_EQ(std::find(restart.begin(), restart.end(), "waiting"), restart.end());
    EXPECT_EQ(seen.at("endedSession").at("message"), "Your session has ended. Please sign in again.");
    EXPECT_EQ(seen.at("endedSession").at("views"), nlohmann::json::array({"sign-in"}));
}

}  // namespace
}  // namespace tovari
