#pragma once

// Runs rate_link_probe (a screen stream over a shaped link in a network namespace of its own)
// and reads its result line. Header-only, for the rate control's test and its benchmark.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tovari::test {

struct ShapedLink {
    int rateKbit;
    double delayMs = 20;
    double loss = 0.01;
};

struct ProbeRun {
    int exitCode = -1;       // 77: no network namespace could be made
    QString output;          // everything it printed, for failure messages
    std::map<QString, double> result;  // the "result" line's values

    std::optional<double> value(const char* key) const
    {
        const auto found = result.find(QString::fromLatin1(key));
        return found == result.end() ? std::nullopt : std::optional<double>(found->second);
    }
};

// `extra`: further options (a loss burst). Waits at most the run's length and two minutes.
inline ProbeRun runRateLinkProbe(const QString& probe, const QString& delayer, const ShapedLink& link, double seconds,
                                 const QStringList& extra = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(probe, QStringList{QStringLiteral("--rate-kbit"), QString::number(link.rateKbit),
                                     QStringLiteral("--delay-ms"), QString::number(link.delayMs),
                                     QStringLiteral("--loss"), QString::number(link.loss),
                                     QStringLiteral("--seconds"), QString::number(seconds),
                                     QStringLiteral("--delayer"), delayer} +
                             extra);
    ProbeRun run;
    if (!process.waitForFinished(static_cast<int>((seconds + 120) * 1000))) {
        process.kill();
        process.waitForFinished(5'000);
        run.output = QString::fromUtf8(process.readAll()) + QStringLiteral("\n(timed out)");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    for (const QString& line : run.output.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("result ")))
            continue;
        for (const QString& pair : line.mid(7).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const auto equals = pair.indexOf(QLatin1Char('='));
            if (equals > 0)
                run.result[pair.left(equals)] = pair.mid(equals + 1).toDouble();
        }
    }
    return run;
}

}  // namespace tovari::test
