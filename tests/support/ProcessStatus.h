#pragma once

#include <QtGlobal>

namespace tovari::test {

// A memory field of /proc/PID/status ("VmRSS", "VmHWM"…) in MiB; negative when unknown.
double statusMiB(qint64 pid, const char* field);

}  // namespace tovari::test
