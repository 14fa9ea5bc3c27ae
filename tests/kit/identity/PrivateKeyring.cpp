/*
 * Gives each keyring test its own dbus-daemon and, when asked, its own gnome-keyring-daemon, both
 * child processes working under dir_. startBus must run first: it writes a session bus config,
 * starts the daemon, reads the address it prints and opens connection_, which
 * secretServiceIsOwned, lockDefaultCollection and muteSecretService all use. startKeyring
 * redirects the keyring's home and XDG folders into dir_ and waits until the keyring owns the
 * Secret Service name. probe runs keychain_probe against a given bus address and returns one
 * output line per step, which outcomeOf and detailOf split at the first space.
 */
#include "PrivateKeyring.h"

#include "tovari/KeychainStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace tovari::test {
namespace {

// The bus name the keyring must own before startKeyring returns, and the one muteSecretService
// claims instead.
constexpr char kSecretService[] = "org.freedesktop.secrets";
// Milliseconds each daemon gets to start, to print its address or to take its name.
constexpr int kStartMs = 10000;

// Terminates first and kills only after 5 s without exit, then waits again so the child is reaped
// before its QProcess is gone.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();  // by the pid QProcess started it with
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Takes and frees `error`.
std::string messageOf(GError* error)
{
    std::string message = error ? error->message : "(no error)";
    if (error)
        g_error_free(error);
    return message;
}

}  // namespace

// The keyring is stopped first, while the bus it talks to still runs; then the test's own
// connection is closed, and the bus goes last.
PrivateKeyring::~PrivateKeyring()
{
    stopKeyring();
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    stop(bus_);
}

bool PrivateKeyring::startBus()
{
    const QString socket = dir_.filePath(QStringLiteral("bus"));
    QFile config(dir_.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write bus config";
        return false;
    }
    // %1 becomes the socket path inside dir_. The policy lets any client own any name and send
    // anywhere, which muteSecretService needs to claim the Secret Service's name.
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
    // --print-address=1 writes the address to standard output, which waitForReadyRead and readLine
    // then read; --nofork keeps the daemon as this QProcess's own child, so stop can end it.
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!bus_.waitForStarted(kStartMs) || !bus_.waitForReadyRead(kStartMs)) {
        ADD_FAILURE() << "dbus-daemon did not start: " << bus_.errorString().toStdString();
        return false;
    }
    // Only the first line is read; trimmed drops its newline.
    address_ = QString::fromUtf8(bus_.readLine().trimmed());

    GError* error = nullptr;
    // A connection opened by address, so it never touches the process's default session bus; the
    // flags make it authenticate as a client and register with the bus.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.toUtf8().constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                             | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
        ADD_FAILURE() << "cannot connect to the test bus: " << messageOf(error);
        return false;
    }
    return true;
}

// Returns false both when nobody owns the name and when the question itself fails; only the latter
// records a test failure.
bool PrivateKeyring::secretServiceIsOwned()
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kSecretService), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << "NameHasOwner failed: " << messageOf(error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool PrivateKeyring::startKeyring()
{
    QDir root(dir_.path());
    for (const char* folder : {"home", "data", "config", "run"})
        root.mkpath(QString::fromLatin1(folder));
    // Owner-only access, mode 0700, as an XDG runtime directory is expected to have.
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // HOME and the XDG folders are redirected into dir_, so the keyring never touches the user's
    // real files, and the session address points it at the private bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    environment.remove(QStringLiteral("DISPLAY"));
    keyring_.setProcessEnvironment(environment);
    keyring_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --unlock makes the daemon read a password from standard input to unlock the login
    // collection; --components=secrets runs only its Secret Service part.
    keyring_.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                                            QStringLiteral("--components=secrets")});
    if (!keyring_.waitForStarted(kStartMs)) {
        ADD_FAILURE() << "gnome-keyring-daemon did not start: " << keyring_.errorString().toStdString();
        return false;
    }
    // The login collection's password, ended by end of input. Written out here: this thread
    // runs no event loop that would flush it.
    keyring_.write("tovari-test");
    keyring_.waitForBytesWritten(kStartMs);
    keyring_.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms, and stops early when the daemon has exited, since it can then never take
    // the name.
    while (clock.elapsed() < kStartMs) {
        if (secretServiceIsOwned())
            return true;
        if (keyring_.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    ADD_FAILURE() << "gnome-keyring did not take the Secret Service's name within " << kStartMs << " ms";
    return false;
}

void PrivateKeyring::stopKeyring()
{
    stop(keyring_);
}

bool PrivateKeyring::lockDefaultCollection()
{
    GError* error = nullptr;
    // The default collection is found through its alias, then locked by that object path.
    GVariant* alias = g_dbus_connection_call_sync(
        connection_, kSecretService, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!alias) {
        ADD_FAILURE() << "ReadAlias failed: " << messageOf(error);
        return false;
    }
    const gchar* collection = nullptr;
    // "&o" borrows the path from alias without copying, so alias is released only after the Lock
    // call has used it.
    g_variant_get(alias, "(&o)", &collection);
    const gchar* paths[] = {collection, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kSecretService, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        g_variant_unref(alias);
        ADD_FAILURE() << "Lock failed: " << messageOf(error);
        return false;
    }
    GVariant* locked = g_variant_get_child_value(reply, 0);
    // Lock lists the paths it locked at once and returns a prompt otherwise; exactly one locked
    // path means no prompt was needed.
    const bool done = g_variant_n_children(locked) == 1;
    g_variant_unref(locked);
    g_variant_unref(reply);
    g_variant_unref(alias);
    EXPECT_TRUE(done) << "the keyring asked for a prompt instead of locking";
    return done;
}

bool PrivateKeyring::muteSecretService()
{
    // The filter drops every incoming method call, releasing the message's reference, so this
    // connection owns the name but never replies and callers wait until their own time-out.
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                g_object_unref(message);
                return nullptr;
            }
            return message;
        },
        nullptr, nullptr);
    GError* error = nullptr;
    // Flags 0 ask for the name without replacing an owner or allowing replacement; the reply's
    // code is not read.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kSecretService, 0u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << "RequestName failed: " << messageOf(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

QStringList probe(const QString& busAddress, const QStringList& steps)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.remove(QStringLiteral("DISPLAY"));  // no X11 autolaunch of a bus
    // Removed so the probe's obtainSecret cannot take the override and skip the keyring.
    environment.remove(QStringLiteral("TOVARI_DEVICE_SECRET"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // KEYCHAIN_PROBE names the probe binary; each step is passed as one argument.
    child.start(QStringLiteral(KEYCHAIN_PROBE), steps);
    // Each step waits for the keyring at most its time-out; the rest is process start-up. The
    // D-Bus default reply time-out is 25 s, so an unbounded call could not finish in time.
    const auto limit = steps.size() * KeychainStore::kTimeout + std::chrono::milliseconds(8000);
    // With three steps the wait is three keyring time-outs plus 8 s; past it the child is killed
    // and an empty list returned.
    if (!child.waitForFinished(static_cast<int>(limit.count()))) {
        child.kill();
        child.waitForFinished(5000);
        ADD_FAILURE() << "keyring calls hung: no answer within " << limit.count() << " ms";
        return {};
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "probe crashed";
    EXPECT_EQ(child.exitCode(), 0);
    // Empty lines are dropped, then the list is padded with empty strings to one per step, so
    // callers can index lines[i] after a short output; the size check has already recorded the
    // failure.
    QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), steps.size()) << lines.join(u'\n').toStdString();
    while (lines.size() < steps.size())
        lines.append(QString());
    return lines;
}

QString outcomeOf(const QString& line)
{
    // The text before the first space, or the whole line when it has none; "failed The keyring is
    // locked" gives "failed".
    return line.section(u' ', 0, 0);
}

QString detailOf(const QString& line)
{
    // Everything after the first space, inner spaces kept; empty when the line has no space.
    return line.section(u' ', 1);
}

}  // namespace tovari::test
