#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovari {

// The host's activity log: every line goes to standard output as "[Host] " + line, to the log
// file when one is configured (the whole run, unprefixed), and to the window's list, which
// keeps the newest 200. Main thread.
class ActivityLog {
public:
    static constexpr qsizetype kMaxLines = 200;

    // `logFile`: the path to create (emptied) at the first line; absent, no file.
    explicit ActivityLog(std::optional<QString> logFile);

    void append(const QString& line);
    // Empties the window's list; the file keeps every line.
    void clear() { lines_.clear(); }
    const QStringList& lines() const { return lines_; }

private:
    std::optional<QString> logFilePath_;
    bool fileSetUp_ = false;
    QFile file_;
    QStringList lines_;
};

}  // namespace tovari
