#include "tovari/UserDefaults.h"

#include "tovari/AppInfo.h"

#include <QSettings>
#include <QVariant>

#include <optional>

namespace tovari {
namespace {

// QSettings' INI format hands back a stored bool as the text "true"/"false" in a later
// process, so those two texts count as booleans; nothing else does.
std::optional<bool> asBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

// INI stores a one-item list as a plain text, so a single text reads as a one-item list.
std::optional<QStringList> asStringList(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::QString: {
        const QString text = value.toString();
        return text.isEmpty() ? QStringList() : QStringList{text};
    }
    case QMetaType::QVariantList: {
        QStringList list;
        for (const QVariant& item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            list.append(item.toString());
        }
        return list;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

UserDefaults::UserDefaults()
    : settings_(std::make_unique<QSettings>(QString::fromLatin1(AppInfo::kOrganization),
                                            QString::fromLatin1(AppInfo::kApplicationName)))
{
}

UserDefaults::UserDefaults(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

UserDefaults::~UserDefaults() = default;

QStringList UserDefaults::approvedClients() const
{
    return asStringList(settings_->value(QLatin1String(DefaultsKey::kApprovedClients))).value_or(QStringList());
}

void UserDefaults::setApprovedClients(const QStringList& clientIDs)
{
    if (clientIDs.isEmpty())
        removeApprovedClients();
    else
        write(DefaultsKey::kApprovedClients, clientIDs);
}

void UserDefaults::removeApprovedClients()
{
    settings_->remove(QLatin1String(DefaultsKey::kApprovedClients));
    settings_->sync();
}

bool UserDefaults::shareAudio() const
{
    return readBool(DefaultsKey::kShareAudio);
}

void UserDefaults::setShareAudio(bool on)
{
    write(DefaultsKey::kShareAudio, on);
}

bool UserDefaults::analyticsConsent() const
{
    return readBool(DefaultsKey::kAnalyticsConsent);
}

void UserDefaults::setAnalyticsConsent(bool on)
{
    write(DefaultsKey::kAnalyticsConsent, on);
}

QString UserDefaults::analyticsDistinctID() const
{
    const QVariant value = settings_->value(QLatin1String(kAnalyticsDistinctIDKey));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void UserDefaults::setAnalyticsDistinctID(const QString& id)
{
    write(kAnalyticsDistinctIDKey, id);
}

bool UserDefaults::readBool(const char* key) const
{
    return asBool(settings_->value(QLatin1String(key))).value_or(false);
}

void UserDefaults::write(const char* key, const QVariant& value)
{
    settings_->setValue(QLatin1String(key), value);
    // Written through at once: a preference must survive a crash or a kill of the host.
    settings_->sync();
}

}  // namespace tovari
