#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;
class QVariant;

namespace tovari {

namespace DefaultsKey {
inline constexpr char kApprovedClients[] = "tovari.approvedClients";  // list of client device ids
inline constexpr char kShareAudio[] = "tovari.shareAudio";            // boolean
inline constexpr char kAnalyticsConsent[] = "tovari.analyticsConsent";  // boolean
}  // namespace DefaultsKey

// Kept in the same store by the analytics client for itself; not a preference of the user.
inline constexpr char kAnalyticsDistinctIDKey[] = "analytics.distinctID";

// The per-user preferences store, read and written with the types its keys promise.
// A value of another type (hand-edited, or written by another version) reads as the
// key's default instead of being coerced: Qt's own conversions would turn "no" into true.
// Main thread only.
class UserDefaults {
public:
    // The current user's store (organisation "Tovari", application "Tovari Host").
    UserDefaults();
    // A store in the given INI file; the same format the user's store uses on Linux.
    explicit UserDefaults(const QString& iniFile);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Missing, or anything but a list of texts, reads as the empty list.
    QStringList approvedClients() const;
    // Stores the whole list; an empty list removes the key (an empty list cannot be
    // stored in the INI format and would read back as an invalid value).
    void setApprovedClients(const QStringList& clientIDs);
    void removeApprovedClients();

    // Missing or non-boolean reads as false.
    bool shareAudio() const;
    void setShareAudio(bool on);

    // Missing or non-boolean reads as false.
    bool analyticsConsent() const;
    void setAnalyticsConsent(bool on);

    // The anonymous identifier the analytics client sends with every event; empty until set.
    QString analyticsDistinctID() const;
    void setAnalyticsDistinctID(const QString& id);

private:
    bool readBool(const char* key) const;
    void write(const char* key, const QVariant& value);

    std::unique_ptr<QSettings> settings_;
};

}  // namespace tovari
