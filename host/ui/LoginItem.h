#pragma once

#include "tovari/Result.h"

#include <QString>

namespace tovari {

// "Launch at login" as an XDG autostart entry: a desktop file in the user's autostart folder
// that the session starts at login. Its status is read back from the file each time, so it is
// whatever the file says now, whoever changed it.
class LoginItem {
public:
    // $XDG_CONFIG_HOME/autostart/tovari-host.desktop, starting `program`.
    LoginItem();
    LoginItem(QString entryPath, QString program);

    // The entry is there, a file, and not hidden.
    bool isEnabled() const;
    // Writes or removes the entry; why not, when the file could not be written or removed.
    Result<void> setEnabled(bool enabled);

    const QString& entryPath() const { return entryPath_; }

private:
    QString entryPath_;
    QString program_;
};

}  // namespace tovari
