/*
 * Writes settings through UserDefaults into files in a temporary directory, then reads them back
 * in a separate SETTINGS_PROBE process, which prints approved clients, sound sharing and analytics
 * consent as JSON. Each case writes its own file, so no case sees another's writes. It also checks
 * the raw file text after an empty list is set. Hand-written lines show which stored forms the
 * reader accepts and which fall back to defaults.
 */
#include "tovari/UserDefaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

namespace tovari {
namespace {

// The three JSON fields the probe prints. The empty list and false flags are what a file with
// nothing written must give.
struct Stored {
    std::vector<std::string> approvedClients;
    bool shareAudio = false;
    bool analyticsConsent = false;
};

class UserDefaultsTest : public ::testing::Test {
protected:
    // The file lives in dir_, which is removed together with the fixture.
    QString file(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // What a freshly started host reads from `path`.
    static Stored readInNewProcess(const QString& path)
    {
        // If the probe times out after 10 s or exits non-zero, a failure is recorded and an
        // all-default Stored is returned.
        QProcess probe;
        probe.start(QStringLiteral(SETTINGS_PROBE), {path});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
            ADD_FAILURE() << "settings_probe failed: " << probe.readAllStandardError().toStdString();
            return {};
        }
        // nlohmann's parse and at() throw on output that is not JSON or lacks a field, and that
        // fails the test.
        const auto object = nlohmann::json::parse(probe.readAllStandardOutput().toStdString());
        return Stored{object.at("approvedClients").get<std::vector<std::string>>(), object.at("shareAudio").get<bool>(),
                      object.at("analyticsConsent").get<bool>()};
    }

    QTemporaryDir dir_;
};

TEST_F(UserDefaultsTest, WrittenValuesReadBackInAnotherProcess)
{
    const struct {
        const char* name;
        std::function<void(UserDefaults&)> write;
        std::vector<std::string> approved;
        bool shareAudio;
        bool consent;
    } cases[] = {
        {"nothing written", [](UserDefaults&) {}, {}, false, false},
        {"one approved client", [](UserDefaults& d) { d.setApprovedClients({QStringLiteral("c1")}); }, {"c1"}, false,
         false},
        {"two approved clients",
         [](UserDefaults& d) { d.setApprovedClients({QStringLiteral("c1"), QStringLiteral("c2")}); },
         {"c1", "c2"},
         false,
         false},
        {"an identifier holding a comma and spaces",
         [](UserDefaults& d) { d.setApprovedClients({QStringLiteral(" a, b ")}); },
         {" a, b "},
         false,
         false},
        {"list replaced by an empty list",
         [](UserDefaults& d) {
             d.setApprovedClients({QStringLiteral("c1")});
             // Setting an empty list after a non-empty one must read back as no clients.
             d.setApprovedClients({});
         },
         {},
         false,
         false},
        {"list removed",
         [](UserDefaults& d) {
             d.setApprovedClients({QStringLiteral("c1")});
             // Removing the key must read back the same as never having written it.
             d.removeApprovedClients();
         },
         {},
         false,
         false},
        {"sound sharing on", [](UserDefaults& d) { d.setShareAudio(true); }, {}, true, false},
        {"sound sharing on then off",
         [](UserDefaults& d) {
             d.setShareAudio(true);
             // The last write wins, so on then off reads as off.
             d.setShareAudio(false);
         },
         {},
         false,
         false},
        {"analytics consent", [](UserDefaults& d) { d.setAnalyticsConsent(true); }, {}, false, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Files are named case0.conf, case1.conf and so on, one per case.
        const QString path = file(("case" + std::to_string(index++) + ".conf").c_str());
        {
            // The inner scope destroys the object before the probe runs, so the probe sees only
            // what is on disk once UserDefaults is gone.
            UserDefaults defaults(path);
            c.write(defaults);
        }
        const Stored stored = readInNewProcess(path);
        EXPECT_EQ(stored.approvedClients, c.approved) << c.name;
        EXPECT_EQ(stored.shareAudio, c.shareAudio) << c.name;
        EXPECT_EQ(stored.analyticsConsent, c.consent) << c.name;
    }
}

// After a non-empty list, an empty one must leave no approvedClients entry at all in the file
// text, not an empty one.
TEST_F(UserDefaultsTest, EmptyListRemovesTheKeyInsteadOfStoringIt)
{
    const QString path = file("empty.conf");
    UserDefaults defaults(path);
    defaults.setApprovedClients({QStringLiteral("c1")});
    defaults.setApprovedClients({});
    QFile stored(path);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stored.readAll().contains("approvedClients"));
}

// Values of the wrong type, as a hand edit or another program could leave them, read as
// the key's default rather than through Qt's lenient conversions.
TEST_F(UserDefaultsTest, ValuesOfTheWrongTypeReadAsDefaults)
{
    // A plain string becomes a one-item list and "a, b" splits into two. Typed forms such as
    // @ByteArray, @Rect and @Invalid read as empty. shareAudio is on only for the literal true.
    const struct {
        const char* line;
        std::vector<std::string> approved;
        bool shareAudio;
    } cases[] = {
        {"tovari.approvedClients=abc", {"abc"}, false},
        {"tovari.approvedClients=a, b", {"a", "b"}, false},
        {"tovari.approvedClients=@ByteArray(abc)", {}, false},
        {"tovari.approvedClients=@Rect(1 2 3 4)", {}, false},
        {"tovari.approvedClients=@Invalid()", {}, false},
        {"tovari.approvedClients=", {}, false},
        {"tovari.shareAudio=true", {}, true},
        {"tovari.shareAudio=false", {}, false},
        {"tovari.shareAudio=no", {}, false},
        {"tovari.shareAudio=1", {}, false},
        {"tovari.shareAudio=yes", {}, false},
        {"tovari.shareAudio=true, true", {}, false},
        {"tovari.shareAudio=@ByteArray(true)", {}, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        const QString path = file(("edit" + std::to_string(index++) + ".conf").c_str());
        QFile edit(path);
        ASSERT_TRUE(edit.open(QIODevice::WriteOnly));
        // Keys go under the [General] section so that the INI reader finds them without a group.
        edit.write(QByteArray("[General]\n") + c.line + '\n');
        edit.close();
        // Nothing is written through UserDefaults here; only the probe reads the hand-written
        // file.
        const Stored stored = readInNewProcess(path);
        EXPECT_EQ(stored.approvedClients, c.approved) << c.line;
        EXPECT_EQ(stored.shareAudio, c.shareAudio) << c.line;
    }
}

}  // namespace
}  // namespace tovari
