// The popover as the user sees it, from a real view of the real controller: per hosting state
// the texts, the sections present and what can be pressed; then the sign-in form's rules
// against the stand-in account backend.
#include "HostActions.h"
#include "HostHarness.h"
#include "HostViews.h"

#include "EventLoop.h"
#include "ViewProbe.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::HostHarness;
using test::waitUntil;
using Scene = HostViewModel::Scene;

// Two displays with different ids and sizes. The menu is expected to label them "Display 1" and
// "Display 2", following their index.
const ScreenCapturer::DisplayInfo kLeft{.id = 71, .index = 1, .width = 1280, .height = 800};
const ScreenCapturer::DisplayInfo kRight{.id = 72, .index = 2, .width = 1920, .height = 1080};

// A popover on a controller of its own; the permission checks answer what the test says.
class Popover {
public:
    // Members are built in declaration order (views_, then actions_, then view_), so the view is
    // made from actions that already exist. The shell lambdas read screenCapture and input each
    // time they are called, so a test sets those fields and then calls checkPermissions.
    explicit Popover(HostHarness& harness)
        : actions_(harness.host(),
                   HostActions::Shell{
                       .screenCaptureAllowed = [this] { return screenCapture; },
                       .inputTrusted = [this] { return input; },
                       .openWindow = [this](const QString& id) { openedWindows.append(id); },
                       .screenCaptureHelp = QUrl(QStringLiteral("https://example.org/help#screen")),
                       .inputHelp = QUrl(QStringLiteral("https://example.org/help#input")),
                   }),
          view_(views_.popover(harness.host(), harness.account(), actions_, false))
    {
    }

    // False when the views could not build the popover; each test asserts this before touching any
    // item.
    bool loaded() const { return view_ != nullptr; }
    QQuickView& view() { return *view_; }
    HostActions& actions() { return actions_; }

    QQuickItem* item(const char* name) const { return test::findItem(*view_, name); }
    bool shows(const char* name) const { return test::shows(*view_, name); }
    QString text(const char* name) const { return test::textOf(*view_, name); }
    bool enabled(const char* name) const { return test::canPress(*view_, name); }
    void click(const char* name) { ASSERT_TRUE(test::click(*view_, name)) << name; }
    // Sets the field's text property directly, without key events, so this exercises only the
    // bindings on the text.
    void type(const char* field, const QString& text) { item(field)->setProperty("text", text); }

    // Both permissions start out granted; the shell lambdas return these values.
    bool screenCapture = true;
    bool input = true;
    QStringList openedWindows;

private:
    HostViews views_;
    HostActions actions_;
    std::unique_ptr<QQuickView> view_;
};

// Each case is one hosting state plus what it must look like. The defaults describe a running
// host: the badge dot is shown and the button reads "Stop Hosting".
struct StateCase {
    const char* name = "";
    Scene scene{};
    bool signedIn = false;
    bool screenCapture = true;
    bool input = true;
    // What the user sees.
    QString badge{};
    bool badgeDot = true;
    // These are checked both ways: a section listed here must show, and any other section in
    // kAllSections must be hidden.
    QStringList sections{};  // of: approvalCard signedInCard signInCard connectionCard permissions displayRow
    QString hostingButton = QStringLiteral("Stop Hosting");
    QString detail{};        // the approval or connection card's second line
    QStringList permissionRows{};
    // c.displays.value(1) is the expected current item, so in the two-display case the second
    // entry is the one selected.
    QStringList displays{};  // the display menu's items
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const StateCase& c, std::ostream* out)
{
    *out << c.name;
}

// Every section name the state test looks for. The names are plain ASCII, so converting them to
// Latin-1 for the item lookup keeps them unchanged.
const QString kAllSections[] = {QStringLiteral("approvalCard"), QStringLiteral("signedInCard"),
                                QStringLiteral("signInCard"),   QStringLiteral("connectionCard"),
                                QStringLiteral("permissions"),  QStringLiteral("displayRow")};

class PopoverStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(PopoverStates, ShowTheirTextsAndSections)
{
    const StateCase& c = GetParam();
    HostHarness harness;
    // Sign-in and the scene come before the popover is built, so the view starts out in the state
    // under test rather than changing into it.
    if (c.signedIn)
        harness.signIn();
    harness.host().showScene(c.scene);
    Popover popover(harness);
    ASSERT_TRUE(popover.loaded());
    popover.screenCapture = c.screenCapture;
    popover.input = c.input;
    // Permissions are checked only after the test has set the answers, so the permission rows
    // reflect this case.
    popover.actions().checkPermissions();

    EXPECT_EQ(popover.view().width(), 324);
    EXPECT_EQ(popover.text("badgeText"), c.badge);
    EXPECT_EQ(popover.shows("badgeDot"), c.badgeDot);
    for (const QString& section : kAllSections)
        EXPECT_EQ(popover.shows(section.toLatin1().constData()), c.sections.contains(section)) << section.toStdString();
    EXPECT_EQ(popover.text("hostingButton"), c.hostingButton);
    // Whatever the state, the hosting button is expected to be pressable; only its label changes.
    EXPECT_TRUE(popover.enabled("hostingButton"));
    for (const char* footer : {"activityButton", "settingsButton", "quitButton"})
        EXPECT_TRUE(popover.shows(footer)) << footer;
    if (c.sections.contains(QStringLiteral("approvalCard"))) {
        EXPECT_EQ(popover.text("approvalDetail"), c.detail);
        EXPECT_TRUE(popover.enabled("allowButton") && popover.enabled("denyButton"));
    }
    if (c.sections.contains(QStringLiteral("connectionCard"))) {
        EXPECT_EQ(popover.text("connectionDetail"), c.detail);
        EXPECT_TRUE(popover.enabled("sendFileButton"));
    }
    if (c.sections.contains(QStringLiteral("signedInCard"))) {
        EXPECT_EQ(popover.text("accountEmail"), test::kAlice);
    }
    // Rows are collected in the order screen capture, then input, using their title text, so the
    // expected list also fixes the order in which they appear.
    QStringList rows;
    for (const char* row : {"screenCaptureRow", "inputRow"}) {
        if (popover.shows(row))
            rows.append(popover.text((QByteArray(row) + "Title").constData()));
    }
    EXPECT_EQ(rows, c.permissionRows);
    if (c.sections.contains(QStringLiteral("displayRow"))) {
        const QQuickItem* menu = popover.item("displayMenu");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->property("model").toStringList(), c.displays);
        // The display menu is checked only when the display row shows; the OneDisplay case hides
        // it. In TwoDisplays the selected id is kRight's, which is the second item.
        EXPECT_EQ(menu->property("currentText").toString(), c.displays.value(1)) << "the selected display";
    }
}

// Shared scenes. The 240 frames of kStreaming come back in the detail as "· 240 frames".
const Scene kWaiting{.isRunning = true, .status = QStringLiteral("Waiting for client…")};
const Scene kStreaming{.isRunning = true, .status = QStringLiteral("Peer: connected"), .framesSent = 240};

// Test names come from each case's name field. Approval shows the client's e-mail when there is
// one and a first-time line otherwise; Connected with no frames shows a preparing line; OneDisplay
// has no display row.
INSTANTIATE_TEST_SUITE_P(
    Popover, PopoverStates,
    ::testing::Values(
        StateCase{.name = "IdleSignedOut", .scene = {}, .badge = QStringLiteral("Not hosting"), .badgeDot = false,
                  .sections = {QStringLiteral("signInCard")}, .hostingButton = QStringLiteral("Start Hosting")},
        StateCase{.name = "IdleSignedIn", .scene = {}, .signedIn = true, .badge = QStringLiteral("Not hosting"),
                  .badgeDot = false, .sections = {QStringLiteral("signedInCard")},
                  .hostingButton = QStringLiteral("Start Hosting")},
        StateCase{.name = "Waiting", .scene = kWaiting, .badge = QStringLiteral("Ready for your tablet"),
                  .sections = {QStringLiteral("signInCard")}},
        StateCase{.name = "ApprovalWithEmail",
                  .scene = {.isRunning = true, .status = QStringLiteral("Approve new device?"), .pendingApproval = true,
                            .pendingClientEmail = QStringLiteral("sam@example.org")},
                  .signedIn = true, .badge = QStringLiteral("One thing to approve"),
                  .sections = {QStringLiteral("approvalCard"), QStringLiteral("signedInCard")},
                  .detail = QStringLiteral("sam@example.org")},
        StateCase{.name = "ApprovalWithoutEmail",
                  .scene = {.isRunning = true, .status = QStringLiteral("Approve new device?"), .pendingApproval = true},
                  .badge = QStringLiteral("One thing to approve"),
                  .sections = {QStringLiteral("approvalCard"), QStringLiteral("signInCard")},
                  .detail = QStringLiteral("First time — you'll only be asked once")},
        StateCase{.name = "Connected", .scene = {.isRunning = true, .status = QStringLiteral("Peer: connected")},
                  .signedIn = true, .badge = QStringLiteral("Tablet connected"),
                  .sections = {QStringLiteral("connectionCard")}, .detail = QStringLiteral("Getting the screen ready…")},
        StateCase{.name = "StreamingWithFrames", .scene = kStreaming, .badge = QStringLiteral("Sharing your screen"),
                  .sections = {QStringLiteral("connectionCard")},
                  .detail = QStringLiteral("Sharing your screen · 240 frames")},
        StateCase{.name = "TwoDisplays",
                  .scene = {.isRunning = true, .status = QStringLiteral("Waiting for client…"),
                            .displays = {kLeft, kRight}, .selectedDisplayID = kRight.id},
                  .badge = QStringLiteral("Ready for your tablet"),
                  .sections = {QStringLiteral("signInCard"), QStringLiteral("displayRow")},
                  .displays = {QStringLiteral("Display 1"), QStringLiteral("Display 2")}},
        StateCase{.name = "OneDisplay",
                  .scene = {.isRunning = true, .status = QStringLiteral("Waiting for client…"), .displays = {kLeft}},
                  .badge = QStringLiteral("Ready for your tablet"), .sections = {QStringLiteral("signInCard")}},
        StateCase{.name = "OnePermissionMissing", .scene = {}, .screenCapture = false,
                  .badge = QStringLiteral("Not hosting"), .badgeDot = false,
                  .sections = {QStringLiteral("signInCard"), QStringLiteral("permissions")},
                  .hostingButton = QStringLiteral("Start Hosting"),
                  .permissionRows = {QStringLiteral("Screen capture is off")}},
        StateCase{.name = "BothPermissionsMissing", .scene = {}, .screenCapture = false, .input = false,
                  .badge = QStringLiteral("Not hosting"), .badgeDot = false,
                  .sections = {QStringLiteral("signInCard"), QStringLiteral("permissions")},
                  .hostingButton = QStringLiteral("Start Hosting"),
                  .permissionRows = {QStringLiteral("Screen capture is off"), QStringLiteral("Input control is off")}}),
    [](const ::testing::TestParamInfo<StateCase>& state) { return std::string(state.param.name); });

// --- Controls reach the controller and the shell

TEST(Popover, ControlsCallTheControllerAndTheShell)
{
    HostHarness harness;
    // Two displays with no selectedDisplayID, so the display row shows but no selection is tested
    // here.
    harness.host().showScene(
        {.isRunning = true, .status = QStringLiteral("Waiting for client…"), .displays = {kLeft, kRight}});
    Popover popover(harness);
    ASSERT_TRUE(popover.loaded());
    // The view must be shown before clicks can reach its items.
    ASSERT_TRUE(test::showView(popover.view()));

    popover.click("settingsButton");
    popover.click("activityButton");
    // The window ids are recorded in the order the buttons were clicked.
    EXPECT_EQ(popover.openedWindows, (QStringList{QStringLiteral("tovari-settings"), QStringLiteral("tovari-activity")}));

    popover.screenCapture = false;
    popover.actions().checkPermissions();
    // The row appears only after the permission is turned off and checked again. The help link
    // goes through the controller's openURL, which is why the harness records it and not the
    // shell.
    popover.click("screenCaptureRow");
    EXPECT_EQ(harness.openedURLs(), QStringList{QStringLiteral("https://example.org/help#screen")});

    // Pressing Stop Hosting flips the label back to Start Hosting and hides the display row at
    // once, with no wait on the event loop.
    popover.click("hostingButton");
    EXPECT_FALSE(harness.host().isRunning()) << "Stop Hosting stops";
    EXPECT_EQ(popover.text("hostingButton"), QStringLiteral("Start Hosting"));
    EXPECT_FALSE(popover.shows("displayRow"));
}

// --- The sign-in form

TEST(PopoverSignIn, TheButtonNeedsBothFieldsAndSpacesCount)
{
    HostHarness harness;
    Popover popover(harness);
    ASSERT_TRUE(popover.loaded());
    struct Fields {
        QString email;
        QString password;
        bool enabled;
    };
    // Whitespace counts as filled: a space and three spaces enable the button, so the form does
    // not trim its fields.
    const Fields cases[] = {
        {QString(), QString(), false},
        {test::kAlice, QString(), false},
        {QString(), test::kAlicePassword, false},
        {QStringLiteral(" "), QStringLiteral("   "), true},
        {test::kAlice, test::kAlicePassword, true},
    };
    // One popover serves every case; each round overwrites both fields before it reads the button.
    for (const Fields& c : cases) {
        popover.type("emailField", c.email);
        popover.type("passwordField", c.password);
        EXPECT_EQ(popover.enabled("signInButton"), c.enabled)
            << "'" << c.email.toStdString() << "' '" << c.password.toStdString() << "'";
    }
}

TEST(PopoverSignIn, ReturnInAFieldDoesNotSignIn)
{
    HostHarness harness;
    Popover popover(harness);
    ASSERT_TRUE(popover.loaded());
    ASSERT_TRUE(test::showView(popover.view()));
    popover.type("emailField", test::kAlice);
    popover.type("passwordField", test::kAlicePassword);
    // Both Return and keypad Enter are pressed in each field while it has focus.
    for (const char* field : {"emailField", "passwordField"}) {
        popover.item(field)->forceActiveFocus();
        ASSERT_TRUE(popover.item(field)->hasActiveFocus()) << field;
        QTest::keyClick(&popover.view(), Qt::Key_Return);
        QTest::keyClick(&popover.view(), Qt::Key_Enter);
    }
    // Gives any sign-in that a key might have started time to reach the backend before the test
    // counts the requests.
    test::runEventLoopFor(300ms);
    EXPECT_EQ(popover.text("signInButton"), QStringLiteral("Sign in"));
    // The backend saw no password-grant token request at all.
    EXPECT_EQ(harness.backend().count(QStringLiteral("/auth/v1/token"), QStringLiteral("password")), 0);
    EXPECT_FALSE(harness.account().isSignedIn());
}

TEST(PopoverSignIn, AFailureShowsTheFixedTextAndSuccessShowsTheAccount)
{
    HostHarness harness;
    Popover popover(harness);
    ASSERT_TRUE(popover.loaded());
    ASSERT_TRUE(test::showView(popover.view()));

    popover.type("emailField", test::kAlice);
    popover.type("passwordField", QStringLiteral("wrong horse"));
    popover.click("signInButton");
    // The button's label and disabled state change at the click, before the backend has answered.
    EXPECT_EQ(popover.text("signInButton"), QStringLiteral("Signing in…"));
    EXPECT_FALSE(popover.enabled("signInButton")) << "no second attempt while one runs";
    ASSERT_TRUE(waitUntil([&] { return popover.shows("authError"); }));
    EXPECT_EQ(popover.text("authError"), QStringLiteral("Sign-in failed — check email and password"));
    EXPECT_EQ(popover.text("signInButton"), QStringLiteral("Sign in"));
    EXPECT_TRUE(popover.enabled("signInButton"));

    // Only the password is replaced; the e-mail from the failed attempt is still in its field.
    popover.type("passwordField", test::kAlicePassword);
    popover.click("signInButton");
    EXPECT_FALSE(popover.shows("authError")) << "cleared by the next attempt";
    ASSERT_TRUE(waitUntil([&] { return popover.shows("signedInCard"); }));
    EXPECT_FALSE(popover.shows("signInCard"));
    EXPECT_EQ(popover.text("accountEmail"), test::kAlice);
    // The password field clears asynchronously after success, so this waits for it instead of
    // checking it once.
    ASSERT_TRUE(waitUntil([&] { return popover.text("passwordField").isEmpty(); }));
    EXPECT_EQ(popover.text("emailField"), test::kAlice) << "the e-mail stays";
}

}  // namespace
}  // namespace tovari
