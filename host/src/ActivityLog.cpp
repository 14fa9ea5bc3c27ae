#include "ActivityLog.h"

#include <cstdio>

namespace tovari {

ActivityLog::ActivityLog(std::optional<QString> logFile) : logFilePath_(std::move(logFile)) {}

void ActivityLog::append(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    std::fwrite("[Host] ", 1, 7, stdout);
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    // Set up at the first line of the run; a file that cannot be opened is not tried again.
    if (!fileSetUp_) {
        fileSetUp_ = true;
        if (logFilePath_) {
            file_.setFileName(*logFilePath_);
            if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file_.setFileName(QString());
        }
    }
    if (file_.isOpen()) {
        file_.write(utf8 + '\n');
        file_.flush();
    }

    lines_.append(line);
    if (lines_.size() > kMaxLines)
        lines_.remove(0, lines_.size() - kMaxLines);
}

}  // namespace tovari
