// The screen stream's rate control on shaped links (20 ms each way, 1 % loss), each run in a
// network namespace of its own with a one-second burst of 30 % loss in the middle. Prints per
// link (1, 2 and 5 Mbit/s):
//   rate_delivered_kbps_<n>mbit: RTP bitrate reaching the receiver over the run's second half;
//   rate_freeze_after_loss_ms_<n>mbit: the longest time without a decoded picture from the
//     burst's start to five seconds after its end;
//   rate_recover_s_<n>mbit: from the burst's end until the target is back to 90 % of what it
//     was in the three seconds before (-1: not within the run).
#include "RateLinkProbe.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tovari;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    constexpr double kSeconds = 32, kBurstAt = 12;
    int failures = 0;
    for (const int mbit : {1, 2, 5}) {
        const test::ProbeRun run = test::runRateLinkProbe(
            QStringLiteral(RATE_LINK_PROBE), QStringLiteral(NFQUEUE_DELAYER), test::ShapedLink{mbit * 1000}, kSeconds,
            {QStringLiteral("--burst-at"), QString::number(kBurstAt), QStringLiteral("--burst-seconds"),
             QStringLiteral("1"), QStringLiteral("--burst-loss"), QStringLiteral("0.3")});
        if (run.exitCode != 0 || !run.value("freeze_after_loss_ms")) {
            std::fprintf(stderr, "rate bench at %d Mbit/s failed (exit %d):\n%s\n", mbit, run.exitCode,
                         qPrintable(run.output));
            ++failures;
            continue;
        }
        std::printf("BENCH rate_delivered_kbps_%dmbit %.0f kbps\n", mbit, *run.value("delivered_kbps"));
        std::printf("BENCH rate_freeze_after_loss_ms_%dmbit %.0f ms\n", mbit, *run.value("freeze_after_loss_ms"));
        std::printf("BENCH rate_recover_s_%dmbit %.1f s\n", mbit, *run.value("recover_s"));
    }
    return failures ? 1 : 0;
}
