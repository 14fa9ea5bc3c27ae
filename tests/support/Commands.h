#pragma once

#include <QString>
#include <QStringList>

namespace tovari::test {

// Runs a command-line tool to completion (bounded at 10 s) and returns its standard output;
// a failure to start, a time-out or a non-zero exit is reported as a test failure.
QString runCommand(const QString& program, const QStringList& arguments);

}  // namespace tovari::test
