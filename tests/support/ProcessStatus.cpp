/*
 * Finds the status line that starts with the field name and a colon, and turns its kB figure into
 * MiB: "VmRSS:   2048 kB" gives 2.0. An unreadable file or a missing field gives -1.
 */
#include "ProcessStatus.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tovari::test {

double statusMiB(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

}  // namespace tovari::test
