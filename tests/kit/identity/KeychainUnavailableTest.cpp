// The keyring as it is when it fails: no session bus, a bus without any Secret Service, and a
// Secret Service that never answers. Each case runs keychain_probe in a fresh process.
#include "tovari/KeychainStore.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gio/gio.h>

#include <chrono>

namespace tovari {
namespace {

// One read and one write, each bounded by the store's time-out, plus process start-up.
// The D-Bus default reply time-out is 25 s, so an unbounded call could not finish in time.
constexpr auto kProbeLimit = 2 * KeychainStore::kTimeout + std::chrono::seconds(8);

class KeychainUnavailableTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (mute_) {
            g_dbus_connection_close_sync(mute_, nullptr, nullptr);
            g_object_unref(mute_);
        }
        if (bus_.state() != QProcess::NotRunning) {
            bus_.kill();  // by the pid QProcess started it with
            bus_.waitForFinished(5000);
        }
    }

    // A session bus of our own with no activatable services, so nothing can start a keyring.
    QString startPrivateBus()
    {
        const QString socket = dir_.filePath(QStringLiteral("bus"));
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write bus config";
            return {};
        }
        config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
)")
                         .arg(socket)
                         .toUtf8());
        config.close();
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!bus_.waitForStarted(5000) || !bus_.waitForReadyRead(5000)) {
            ADD_FAILURE() << "dbus-daemon did not start: " << bus_.errorString().toStdString();
            return {};
        }
        return QString::fromUtf8(bus_.readLine().trimmed());
    }

    // Owns the Secret Service's name on `address` and drops every call made to it.
    void muteSecretService(const QString& address)
    {
        GError* error = nullptr;
        mute_ = g_dbus_connection_new_for_address_sync(
            address.toUtf8().constData(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(mute_) << error->message;
        g_dbus_connection_add_filter(
            mute_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
                if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(mute_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.secrets", 0u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                      &error);
        ASSERT_TRUE(reply) << error->message;
        g_variant_unref(reply);
    }

    // Runs the probe against `busAddress`; returns its output line.
    std::string probe(const QString& busAddress)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.remove(QStringLiteral("DISPLAY"));  // no X11 autolaunch of a bus
        child.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        child.start(QStringLiteral(KEYCHAIN_PROBE), {QStringLiteral("unavailable-test")});
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeLimit);
        if (!child.waitForFinished(static_cast<int>(limit.count()))) {
            child.kill();
            child.waitForFinished(5000);
            ADD_FAILURE() << "keyring calls hung: no answer within " << limit.count() << " ms";
            return {};
        }
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "probe crashed";
        return child.readAllStandardOutput().trimmed().toStdString();
    }

    QTemporaryDir dir_;
    QProcess bus_;
    GDBusConnection* mute_ = nullptr;
};

TEST_F(KeychainUnavailableTest, NoSessionBusReadsNothingAndRefusesWrites)
{
    EXPECT_EQ(probe(QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("no-such-bus"))),
              "read=none write=false");
}

TEST_F(KeychainUnavailableTest, BusWithoutSecretServiceReadsNothingAndRefusesWrites)
{
    const QString address = startPrivateBus();
    ASSERT_FALSE(address.isEmpty());
    EXPECT_EQ(probe(address), "read=none write=false");
}

TEST_F(KeychainUnavailableTest, SecretServiceThatNeverAnswersIsCutOffInTime)
{
    const QString address = startPrivateBus();
    ASSERT_FALSE(address.isEmpty());
    muteSecretService(address);
    EXPECT_EQ(probe(address), "read=none write=false");
}

}  // namespace
}  // namespace tovari
