#pragma once

// Another application on the X clipboard, played by xclip: each copy is one xclip process that
// keeps the selection until another owner takes it (then it exits by itself). Ours are ended
// by pid.

#include "EventLoop.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <list>

namespace tovari::test {

inline const QString kXclip = QStringLiteral("xclip");

class OtherApplication {
public:
    ~OtherApplication()
    {
        for (QProcess& process : owners_) {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }

    void copy(const QByteArray& data, const QString& mimeType = QStringLiteral("UTF8_STRING"))
    {
        QProcess& process = owners_.emplace_back();
        // -quiet: stays in the foreground, so the process we started is the one that owns.
        process.start(kXclip, {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                               QStringLiteral("-t"), mimeType, QStringLiteral("-i")});
        ASSERT_TRUE(process.waitForStarted(5000)) << process.errorString().toStdString();
        process.write(data);
        process.closeWriteChannel();
    }

    // What a paste in another application gets. The event loop runs meanwhile: when we own
    // the selection, we must answer xclip's request.
    QByteArray paste()
    {
        QProcess reader;
        reader.start(kXclip, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
        if (!waitUntil([&] { return reader.state() == QProcess::NotRunning; }, std::chrono::seconds(10))) {
            reader.kill();
            reader.waitForFinished(5000);
            ADD_FAILURE() << "xclip -o did not finish";
            return {};
        }
        return reader.readAllStandardOutput();
    }

private:
    std::list<QProcess> owners_;
};

}  // namespace tovari::test
