// The browser client as a newcomer uses it, end to end on one machine: the real tovari-server
// serving web/, tovari-host --headless signed in to it, and headless Chromium driving the page
// (tests/e2e/run-web-client.mjs). The person at the computer approves the browser with
// `tovari-host approve`; what the browser does on the picture must land in the X display: a
// click, keys typed into a text field on two keyboard layouts, composed text, a shortcut in full
// screen, touches and an on-screen keyboard, and a click with the pointer locked.
#include "DisplayInputLock.h"
#include "EventLoop.h"
#include "KeyboardLayout.h"
#include "TestServices.h"
#include "WebJourney.h"
#include "XInputRecorder.h"

#include "tovari/Platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/xproto.h>

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <optional>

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

// A text field on the captured monitor, holding the keyboard focus (there is no window manager
// to give it).
class TextField {
public:
    TextField()
    {
        edit_.setGeometry(100, 100, 400, 40);
        edit_.show();
        edit_.activateWindow();
        edit_.setFocus();
    }
    bool focused() const { return edit_.hasFocus() && QApplication::focusWindow() == edit_.windowHandle(); }
    QString text() const { return edit_.text(); }

private:
    QLineEdit edit_;
};

// Everything the display delivered until `enough` holds for it (bounded in time).
std::vector<test::XInputRecord> collectUntil(test::XInputRecorder& recorder, EventPoster& poster,
                                             const std::function<bool(const std::vector<test::XInputRecord>&)>& enough)
{
    std::vector<test::XInputRecord> records;
    test::waitUntil([&] {
        const auto more = recorder.collect(poster);
        records.insert(records.end(), more.begin(), more.end());
        return enough(records);
    }, std::chrono::seconds(60));
    return records;
}

bool isButton(const test::XInputRecord& r, std::uint8_t type, std::uint8_t button)
{
    return r.type == type && r.detail == button;
}

std::vector<test::XInputRecord> buttonPresses(const std::vector<test::XInputRecord>& records, std::uint8_t button)
{
    std::vector<test::XInputRecord> presses;
    std::copy_if(records.begin(), records.end(), std::back_inserter(presses),
                 [&](const test::XInputRecord& r) { return isButton(r, XCB_BUTTON_PRESS, button); });
    return presses;
}

bool released(const std::vector<test::XInputRecord>& records, std::uint8_t button)
{
    return std::any_of(records.begin(), records.end(),
                       [&](const test::XInputRecord& r) { return isButton(r, XCB_BUTTON_RELEASE, button); });
}

TEST(WebClientJourney, SignInConnectApproveAndUseTheDesktop)
{
    ASSERT_TRUE(test::haveDisplay());
    test::DisplayInputLock lock;
    ASSERT_TRUE(lock.acquire());
    // The desktop's keys as a US keyboard gives them, whatever the display had.
    test::KeyboardLayout us(QStringLiteral("us"));
    std::optional<test::XInputRecorder> recorder(std::in_place);
    ASSERT_TRUE(recorder->ready());
    auto opened = platform::openEventPoster();
    ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
    std::shared_ptr<EventPoster> poster = std::move(opened).value();

    WebJourney journey;
    ASSERT_EQ(journey.setUpError(), QString());

    // The same physical keys on each layout: Y and Z trade places on a German keyboard.
    const QString keys = QStringLiteral("press=KeyY,KeyZ,Shift+KeyY,Shift+KeyZ");
    WebDriver driver(journey.server().httpUrl(),
                     {// the left monitor's quarter across, half down; the click gives the picture the keys
                      QStringLiteral("echo"), QStringLiteral("click=0.25,0.5"),
                      QStringLiteral("resume=keyboard"), keys,
                      QStringLiteral("resume=layout"), keys, QStringLiteral("insertText=é🙂"),
                      QStringLiteral("compose=にほん:日本"), QStringLiteral("deadKey=Backquote,KeyE:ê"),
                      QStringLiteral("resume=shortcut"), QStringLiteral("fullScreen=on"),
                      QStringLiteral("press=Control+KeyA,Backspace"), QStringLiteral("fullScreen=off"),
                      QStringLiteral("resume=touch"), QStringLiteral("tap=0.5,0.5"), QStringLiteral("longPress=0.75,0.25"),
                      QStringLiteral("twoFingerDrag=0.5,0.5"), QStringLiteral("softKeyboard=ok"),
                      QStringLiteral("lockedClick=100,50")},
                     std::chrono::seconds(150));
    QString why;
    const QString key = journey.approveWaitingBrowser(driver, why);
    ASSERT_FALSE(key.isEmpty()) << why.toStdString() << driver.result().dump();
    EXPECT_TRUE(key.startsWith(QLatin1String("browser-")));

    // The display has two monitors; the host captures the left one, 1920×1080 at the origin.
    {
        const auto records = collectUntil(*recorder, *poster, [&](const auto& seen) {
            return released(seen, 1) || !driver.running();
        });
        const auto presses = buttonPresses(records, 1);
        ASSERT_EQ(presses.size(), 1u) << ::testing::PrintToString(records) << driver.log().toStdString();
        EXPECT_NEAR(presses[0].rootX, 480, 2);
        EXPECT_NEAR(presses[0].rootY, 540, 2);
        EXPECT_TRUE(released(records, 1));
    }
    recorder.reset();

    // Keys by position: the host's layout decides the characters, and Shift makes capitals.
    TextField field;
    ASSERT_TRUE(test::waitUntil([&] { return field.focused(); }));
    driver.resume("keyboard");
    EXPECT_TRUE(test::waitUntil([&] { return field.text() == QStringLiteral("yzYZ") || !driver.running(); },
                                std::chrono::seconds(60)));
    ASSERT_EQ(field.text().toStdString(), "yzYZ") << driver.log().toStdString() << journey.host().output().toStdString();
    {
        test::KeyboardLayout german(QStringLiteral("de"));
        driver.resume("layout");
        // Text no key makes goes as text, whatever the layout: an emoji picker's, an input
        // method's, a dead key's.
        const QString expected = QStringLiteral("yzYZzyZYé🙂日本ê");
        test::waitUntil([&] { return field.text() == expected || !driver.running(); }, std::chrono::seconds(60));
        EXPECT_EQ(field.text().toStdString(), expected.toStdString()) << driver.log().toStdString();
    }
    // A shortcut the page would otherwise take for itself (select all), in full screen with the
    // keyboard locked: the text field's, with Control as a flag.
    driver.resume("shortcut");
    EXPECT_TRUE(test::waitUntil([&] { return field.text().isEmpty() || !driver.running(); }, std::chrono::seconds(60)));
    EXPECT_EQ(field.text().toStdString(), "") << driver.log().toStdString();

    // Touches, as a tablet's browser reports them: a tap clicks, a long press clicks the right
    // button, two fingers dragged down scroll the content towards its top (wheel up, button 4)
    // where they are, the on-screen keyboard types. Then the pointer locked: the mouse moves the
    // host's pointer by as much.
    recorder.emplace();
    ASSERT_TRUE(recorder->ready());
    driver.resume("touch");
    const auto records = collectUntil(*recorder, *poster, [&](const auto& seen) {
        return !driver.running() && released(seen, 3) && buttonPresses(seen, 1).size() >= 2;
    });
    ASSERT_TRUE(driver.waitForExit(std::chrono::seconds(100))) << driver.log().toStdString();
    const nlohmann::json seen = driver.result();
    SCOPED_TRACE(seen.dump() + "\n" + driver.log().toStdString() + "\n" + journey.host().output().toStdString());
    ASSERT_TRUE(seen.is_object());
    EXPECT_TRUE(seen.at("driver").at("met").get<bool>());
    // Waiting for approval was shown before the picture.
    EXPECT_TRUE(sawInOrder(seen.at("states"), {"waiting", "connected"}));
    EXPECT_EQ(seen.at("driver").at("leftBehind"), 0);
    EXPECT_EQ(field.text().toStdString(), "") << "nothing typed late";

    SCOPED_TRACE(::testing::PrintToString(records));
    const auto leftPresses = buttonPresses(records, 1);
    ASSERT_EQ(leftPresses.size(), 2u) << "the tap and the locked click; the long press and the drag click nothing";
    EXPECT_NEAR(leftPresses[0].rootX, 960, 2);
    EXPECT_NEAR(leftPresses[0].rootY, 540, 2);
    const auto longPresses = buttonPresses(records, 3);
    ASSERT_EQ(longPresses.size(), 1u);
    EXPECT_NEAR(longPresses[0].rootX, 1440, 2);
    EXPECT_NEAR(longPresses[0].rootY, 270, 2);
    EXPECT_TRUE(released(records, 3));
    // 150 px of the page's picture, about 1.6 host pixels each, at 50 pixels a wheel click.
    const auto wheel = buttonPresses(records, 4);
    ASSERT_GE(wheel.size(), 3u);
    EXPECT_NEAR(wheel[0].rootX, 960, 2) << "the wheel turns between the fingers";
    EXPECT_NEAR(wheel[0].rootY, 540, 2);
    EXPECT_EQ(buttonPresses(records, 5).size(), 0u);
    // The on-screen keyboard's word, as text.
    std::vector<std::uint32_t> keysyms;
    for (const test::XInputRecord& r : records)
        if (r.type == XCB_KEY_PRESS)
            keysyms.push_back(r.keysym);
    EXPECT_EQ(keysyms, (std::vector<std::uint32_t>{'o', 'k'}));
    // From between the fingers, by the locked mouse's move.
    const auto& moved = seen.at("lockedMove");
    EXPECT_NEAR(leftPresses[1].rootX, 960 + moved.at("dx").get<double>(), 3);
    EXPECT_NEAR(leftPresses[1].rootY, 540 + moved.at("dy").get<double>(), 3);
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
