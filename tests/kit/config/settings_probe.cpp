// settings_probe FILE: reads the preferences in FILE as a freshly started host would and
// prints them as one JSON object. Settings are cached inside the process that wrote them,
// so persistence is only proven by reading from another process.
#include "tovari/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_probe FILE\n");
        return 2;
    }
    const tovari::UserDefaults defaults(QString::fromLocal8Bit(argv[1]));
    const QJsonObject result{
        {QStringLiteral("approvedClients"), QJsonArray::fromStringList(defaults.approvedClients())},
        {QStringLiteral("shareAudio"), defaults.shareAudio()},
        {QStringLiteral("analyticsConsent"), defaults.analyticsConsent()},
    };
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
