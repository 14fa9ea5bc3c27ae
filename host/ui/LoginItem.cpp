/*
 * Switches "launch at login" on and off by writing or deleting one desktop entry file. isEnabled
 * reads that file back on every call rather than caching anything. setEnabled writes through a
 * save file, so a reader sees either the old entry or the whole new one, never a partial file. The
 * default constructor uses the user's autostart folder and the running executable; the
 * two-argument constructor lets the caller choose both.
 */
#include "LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tovari {

namespace {

// A program path as one argument of a desktop file's Exec key: quoted, with the characters the
// format reserves inside quotes escaped.
QString execArgument(const QString& path)
{
    // Each of the four reserved characters gets a backslash before it, so /opt/a$b becomes
    // /opt/a\$b before quoting.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A literal percent sign is doubled in every Exec value.
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

LoginItem::LoginItem()
    : LoginItem(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                    .filePath(QStringLiteral("autostart/tovari-host.desktop")),
                QCoreApplication::applicationFilePath())
{
}

LoginItem::LoginItem(QString entryPath, QString program) : entryPath_(std::move(entryPath)), program_(std::move(program)) {}

bool LoginItem::isEnabled() const
{
    QFile entry(entryPath_);
    // A missing path, a directory, or a file that cannot be opened all count as disabled.
    if (!QFileInfo(entryPath_).isFile() || !entry.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = entry.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // Trimming lets surrounding whitespace still match, but only the exact text Hidden=true
        // disables; any other Hidden value leaves the entry enabled.
        if (line.trimmed() == "Hidden=true")
            return false;
    }
    return true;
}

Result<void> LoginItem::setEnabled(bool enabled)
{
    if (!enabled) {
        // Turning off an entry that is already absent succeeds; only a failed removal is an error.
        if (!QFileInfo::exists(entryPath_) || QFile::remove(entryPath_))
            return {};
        return Error{QStringLiteral("cannot remove %1").arg(entryPath_)};
    }
    // The mkpath result is not checked; a folder that could not be made surfaces as the open
    // failure below.
    QDir().mkpath(QFileInfo(entryPath_).path());
    QSaveFile entry(entryPath_);
    if (!entry.open(QIODevice::WriteOnly))
        return Error{QStringLiteral("cannot write %1: %2").arg(entryPath_, entry.errorString())};
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Tovari\n"
                                        "Comment=Makes this computer reachable from your tablet\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n")
                             .arg(execArgument(program_));
    entry.write(text.toUtf8());
    // On a failed commit the previous entry, if any, stays in place.
    if (!entry.commit())
        return Error{QStringLiteral("cannot write %1: %2").arg(entryPath_, entry.errorString())};
    return {};
}

}  // namespace tovari
