/*
 * Starts a host process that is configured through environment variables to use the given
 * signaling server, a fixed device secret and the in-process fake backend. That backend holds one
 * user, whose email and password are also passed to the host so that it signs in. The room is
 * derived from the same secret with DeviceIdentity::deviceID, so the test knows where the host
 * will join.
 */
#include "SignedInHost.h"

#include "tovari/DeviceIdentity.h"

namespace tovari::test {
namespace {

const QString kSecret = QStringLiteral("a1bffb08c0beebc8e35418727932fc267e3d62d26239496ddbe7a2b8670d8ac0");
const QString kEmail = QStringLiteral("owner@example.org");
const QString kPassword = QStringLiteral("a browser test");

}  // namespace

SignedInHost::SignedInHost(const QUrl& server, QMap<QString, QString> environment)
    : room_(DeviceIdentity::deviceID(kSecret))
{
    // The user must exist before the process starts, or its sign-in would fail.
    backend_.addUser(kEmail, kPassword);
    environment.insert(QStringLiteral("TOVARI_URL"), server.toString());
    environment.insert(QStringLiteral("TOVARI_DEVICE_SECRET"), kSecret);
    environment.insert(QStringLiteral("TOVARI_SUPABASE_URL"), backend_.url().toString());
    environment.insert(QStringLiteral("TOVARI_SUPABASE_KEY"), backend_.apiKey());
    environment.insert(QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TOVARI_EMAIL"), kEmail);
    environment.insert(QStringLiteral("TOVARI_PASSWORD"), kPassword);
    environment.insert(QStringLiteral("TOVARI_AUTO_APPROVE"), QStringLiteral("1"));
    // insert overwrites any caller entry with the same key, so these settings always win.
    process_ = std::make_unique<HostProcess>(environment);
}

bool SignedInHost::ready()
{
    // The second wait runs only when the first succeeds.
    return process_->waitForOutput(QStringLiteral("— computer registered")) &&
           process_->waitForOutput(QStringLiteral("[Host] Signaling connected"));
}

}  // namespace tovari::test
