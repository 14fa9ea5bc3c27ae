/*
 * Runs a tool synchronously with QProcess and returns its standard output, or adds a non-fatal
 * test failure and returns an empty string on time-out or failed exit.
 */
#include "Commands.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace tovari::test {

QString runCommand(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished also returns false when the program could not start, and errorString then
    // says so.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << program.toStdString() << " did not finish: " << process.errorString().toStdString();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace tovari::test
