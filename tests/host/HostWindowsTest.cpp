// The settings and activity views on the real controller: what each settings control changes
// (the stored sound choice, the autostart entry, the approved devices, the analytics consent)
// and the activity log's rows.
#include "HostActions.h"
#include "HostHarness.h"
#include "HostViews.h"
#include "LoginItem.h"

#include "EventLoop.h"
#include "ViewProbe.h"

#include "tovari/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>

namespace tovari {
namespace {

using test::HostHarness;

// The settings of a harness's controller, with the autostart entry in its scratch folder.
class SettingsWindow {
public:
    // The autostart entry lives in the harness scratch folder, and the program path holds a space,
    // so the entry has to quote it; the actions get the controller, this login item and the
    // analytics.
    SettingsWindow(HostHarness& harness, Analytics& analytics)
        : loginItem_(std::make_shared<LoginItem>(harness.scratch(QStringLiteral("autostart/tovari-host.desktop")),
                                                 QStringLiteral("/opt/to vari/tovari-host"))),
          actions_(harness.host(), HostActions::Shell{.loginItem = loginItem_, .analytics = &analytics}),
          harness_(harness), analytics_(analytics)
    {
    }

    // Made as the user opens the window: the login switch reads the entry then.
    bool open()
    {
        // A new view is built at each open, so the switches read their state afresh, such as the
        // login switch reading the entry file.
        view_ = views_.settings(harness_.host(), harness_.account(), analytics_, actions_);
        return view_ && test::showView(*view_);
    }
    QQuickView& view() { return *view_; }
    LoginItem& loginItem() { return *loginItem_; }
    // Reads the named control's "checked" property.
    bool switchOn(const char* name) { return test::findItem(*view_, name)->property("checked").toBool(); }
    // At the label's end of the row: the label flips the switch too.
    bool clickLabel(const char* name) { return test::click(*view_, name, QPointF(4, 8)); }

private:
    // loginItem_ is declared before actions_, because actions_ is built from it in the initializer
    // list; view_ comes after views_, so the view is destroyed first.
    std::shared_ptr<LoginItem> loginItem_;
    HostActions actions_;
    HostHarness& harness_;
    Analytics& analytics_;
    HostViews views_;
    std::unique_ptr<QQuickView> view_;
};

// The analytics consent is kept in consent.ini in the given scratch folder.
std::unique_ptr<Analytics> analyticsWithKey(const QString& key, const QString& scratch)
{
    // Events would go to a closed port of this computer.
    return std::make_unique<Analytics>(Analytics::Configuration{.key = key, .host = QStringLiteral("http://127.0.0.1:9")},
                                       std::make_shared<UserDefaults>(QDir(scratch).filePath(QStringLiteral("consent.ini"))));
}

TEST(Settings, TheSoundSwitchIsStoredAndItsLabelFlipsItToo)
{
    HostHarness harness;
    auto analytics = analyticsWithKey(QString(), harness.scratch(QString()));
    SettingsWindow settings(harness, *analytics);
    ASSERT_TRUE(settings.open());
    ASSERT_FALSE(settings.switchOn("shareSoundSwitch"));

    ASSERT_TRUE(settings.clickLabel("shareSoundSwitch"));
    EXPECT_TRUE(harness.host().shareAudio());
    // A fresh UserDefaults on the same file shows the choice reached disk and not just the
    // controller.
    EXPECT_TRUE(UserDefaults(harness.scratch(QStringLiteral("defaults.ini"))).shareAudio()) << "stored";
    EXPECT_TRUE(settings.switchOn("shareSoundSwitch"));

    // The switch follows a change made on the controller while the window is open.
    harness.host().setShareAudio(false);  // changed elsewhere: the switch follows
    EXPECT_FALSE(settings.switchOn("shareSoundSwitch"));
}

TEST(Settings, TheLoginSwitchWritesAndRemovesTheAutostartEntryAndARefusalResetsIt)
{
    HostHarness harness;
    auto analytics = analyticsWithKey(QString(), harness.scratch(QString()));
    SettingsWindow settings(harness, *analytics);
    ASSERT_TRUE(settings.open());
    const QString entry = settings.loginItem().entryPath();
    ASSERT_FALSE(settings.switchOn("loginSwitch"));

    // Clicking the track turns the switch on and writes a desktop entry whose Exec line carries
    // the quoted path.
    ASSERT_TRUE(test::click(settings.view(), "loginSwitchTrack"));
    EXPECT_TRUE(settings.switchOn("loginSwitch"));
    QFile written(entry);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "the entry is written";
    const QString text = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(text.startsWith(QLatin1String("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("\nExec=\"/opt/to vari/tovari-host\"\n"))) << text.toStdString();

    // Reopening reads the state back from the entry; clicking again removes the file.
    ASSERT_TRUE(settings.open());
    EXPECT_TRUE(settings.switchOn("loginSwitch")) << "read back from the entry";
    ASSERT_TRUE(test::click(settings.view(), "loginSwitchTrack"));
    EXPECT_FALSE(settings.switchOn("loginSwitch"));
    EXPECT_FALSE(QFile::exists(entry)) << "the entry is removed";

    // A write the system refuses (root ignores file modes, so a folder stands in the way).
    ASSERT_TRUE(QDir().mkpath(entry));
    ASSERT_TRUE(test::click(settings.view(), "loginSwitchTrack"));
    EXPECT_FALSE(settings.switchOn("loginSwitch")) << "back to the real status";
}

TEST(Settings, ForgetAndTheAnalyticsSectionOnlyWithAKey)
{
    HostHarness harness;
    auto without = analyticsWithKey(QString(), harness.scratch(QString()));
    {
        // The first window lives in its own scope, so it is destroyed before the signed-in window
        // is built.
        SettingsWindow settings(harness, *without);
        ASSERT_TRUE(settings.open());
        EXPECT_FALSE(test::shows(settings.view(), "analyticsSection"));
        for (const char* section : {"accountSection", "sharingSection", "startupSection", "pairedSection"})
            EXPECT_TRUE(test::shows(settings.view(), section)) << section;
        EXPECT_TRUE(test::shows(settings.view(), "settingsSignedOut"));

        // The forget button clears the approved devices and logs it, as the controller's own call
        // does.
        ASSERT_TRUE(test::click(settings.view(), "forgetButton"));
        EXPECT_TRUE(harness.logHas(QStringLiteral("Forgot all approved devices")));
        EXPECT_TRUE(harness.host().approvedClients().isEmpty());
    }

    harness.signIn();
    // With a key the analytics section is shown and its switch starts off; clicking it turns the
    // consent on.
    auto with = analyticsWithKey(QStringLiteral("test-key"), harness.scratch(QString()));
    SettingsWindow settings(harness, *with);
    ASSERT_TRUE(settings.open());
    EXPECT_EQ(test::textOf(settings.view(), "settingsEmail"), test::kAlice);
    ASSERT_TRUE(test::shows(settings.view(), "analyticsSection"));
    EXPECT_FALSE(settings.switchOn("analyticsSwitch")) << "off by default";
    ASSERT_TRUE(test::click(settings.view(), "analyticsSwitchTrack"));
    EXPECT_TRUE(with->enabled());
    EXPECT_TRUE(settings.switchOn("analyticsSwitch"));
}

// --- Activity

TEST(Activity, ShowsTheNewest200LinesAsRowsAndWrapsLongOnes)
{
    HostHarness harness;
    for (int i = 0; i < 250; ++i)
        harness.host().appendLog(QStringLiteral("line %1").arg(i));
    // 312 characters, far wider than a row.
    const QString longLine = QStringLiteral("a long line ") + QString(300, QLatin1Char('x'));
    harness.host().appendLog(longLine);
    HostViews views;
    auto view = views.activity(harness.host());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::showView(*view));

    QQuickItem* rows = test::findItem(*view, "activityRows");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->property("count").toInt(), 200);
    // Rows come from the list's "itemAt" method, looked up by index.
    const auto row = [&](int index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(rows, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        return item;
    };
    EXPECT_EQ(row(0)->property("text").toString(), QStringLiteral("line 51")) << "the oldest kept line first";
    // Row 199, the last kept, is the long line.
    QQuickItem* last = row(199);
    EXPECT_EQ(last->property("text").toString(), longLine);
    // Taller than three one-line rows, so the long line wraps.
    EXPECT_GT(last->height(), 3 * row(0)->height()) << "wrapped";
    // The row stays within the 460-wide window less 32 for margins.
    EXPECT_LE(last->width(), 460 - 32);
    EXPECT_EQ(view->width(), 460);
    EXPECT_EQ(view->height(), 380);

    harness.host().appendLog(QStringLiteral("one more"));
    EXPECT_EQ(rows->property("count").toInt(), 200);
    EXPECT_EQ(row(0)->property("text").toString(), QStringLiteral("line 52")) << "the rows move by one";
}

}  // namespace
}  // namespace tovari
