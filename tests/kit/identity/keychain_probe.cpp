// keychain_probe STEP...: keyring calls made as the host makes them, one output line per step.
// Run by the tests as a second process, so that each keyring environment (bus, service) is
// met fresh: the D-Bus session and the Secret Service connection are process-wide and never
// re-read once made.
//
//   read:ACCOUNT        found TEXT | absent | unavailable WHY | failed WHY
//   write:ACCOUNT=TEXT  ok | refused WHY
//   secret              environment|keychain|stored SECRET | notKept SECRET WHY | failure WHY
#include "tovari/DeviceIdentity.h"
#include "tovari/KeychainStore.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

using tovari::KeychainStore::Lookup;

QString read(const QString& account)
{
    const Lookup lookup = tovari::KeychainStore::string(account);
    switch (lookup.status) {
    case Lookup::Status::found:
        return QStringLiteral("found ") + lookup.text;
    case Lookup::Status::absent:
        return QStringLiteral("absent");
    case Lookup::Status::unavailable:
        return QStringLiteral("unavailable ") + lookup.description;
    case Lookup::Status::failed:
        return QStringLiteral("failed ") + lookup.description;
    }
    return QStringLiteral("?");
}

QString write(const QString& assignment)
{
    const qsizetype equals = assignment.indexOf(u'=');
    const tovari::Result<void> written =
        tovari::KeychainStore::set(assignment.mid(equals + 1), assignment.left(equals));
    return written ? QStringLiteral("ok") : QStringLiteral("refused ") + written.error().description;
}

QString secret()
{
    using Source = tovari::DeviceIdentity::ObtainedSecret::Source;
    const auto obtained = tovari::DeviceIdentity::obtainSecret(tovari::Environment());
    if (!obtained)
        return QStringLiteral("failure ") + obtained.error().description;
    switch (obtained->source) {
    case Source::environment:
        return QStringLiteral("environment ") + obtained->secret;
    case Source::keychain:
        return QStringLiteral("keychain ") + obtained->secret;
    case Source::stored:
        return QStringLiteral("stored ") + obtained->secret;
    case Source::notKept:
        return QStringLiteral("notKept %1 %2").arg(obtained->secret, obtained->notKeptReason);
    }
    return QStringLiteral("?");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList steps = application.arguments().mid(1);
    if (steps.isEmpty()) {
        std::fprintf(stderr, "usage: keychain_probe read:ACCOUNT | write:ACCOUNT=TEXT | secret ...\n");
        return 2;
    }
    for (const QString& step : steps) {
        QString line;
        if (step.startsWith(QLatin1String("read:")))
            line = read(step.mid(5));
        else if (step.startsWith(QLatin1String("write:")))
            line = write(step.mid(6));
        else if (step == QLatin1String("secret"))
            line = secret();
        else {
            std::fprintf(stderr, "unknown step %s\n", qUtf8Printable(step));
            return 2;
        }
        std::printf("%s\n", qUtf8Printable(line));
        std::fflush(stdout);
    }
    return 0;
}
