// The TURN server the tests get: it grants an allocation for the test credential and relays
// between two loopback clients through it, and it refuses a wrong password. Checked with
// coturn's own client, so that relay tests can trust the service before blaming the host.
#include "TestServices.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QtGlobal>

#include <ostream>

namespace tovari {
namespace {

struct Case {
    const char* name;
    bool rightPassword;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class TurnService : public ::testing::TestWithParam<Case> {};

TEST_P(TurnService, AllocatesOnlyForTheTestCredential)
{
    ASSERT_TRUE(test::haveTurn());
    // turn:HOST:PORT, perhaps with ?transport=…
    const QString url = qEnvironmentVariable("TOVARI_TEST_TURN_URL").section(QLatin1Char('?'), 0, 0);
    ASSERT_TRUE(url.startsWith(QStringLiteral("turn:"))) << url.toStdString();
    const QString hostPort = url.mid(5);
    const QString host = hostPort.section(QLatin1Char(':'), 0, -2);
    const QString port = hostPort.section(QLatin1Char(':'), -1);
    const QString password = GetParam().rightPassword ? qEnvironmentVariable("TOVARI_TEST_TURN_PASS")
                                                      : QStringLiteral("not-the-password");

    // -y: two clients relay to each other through their allocations; -n 2: two messages each.
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("turnutils_uclient"),
                 {QStringLiteral("-y"), QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-m"),
                  QStringLiteral("1"), QStringLiteral("-u"), qEnvironmentVariable("TOVARI_TEST_TURN_USER"),
                  QStringLiteral("-w"), password, QStringLiteral("-p"), port, host});
    ASSERT_TRUE(client.waitForStarted(5000)) << client.errorString().toStdString();
    if (!client.waitForFinished(30000)) {
        client.kill();
        client.waitForFinished(5000);
        FAIL() << "turnutils_uclient did not finish within 30 s";
    }
    const QString output = QString::fromUtf8(client.readAll());
    const bool succeeded = client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;

    if (!GetParam().rightPassword) {
        EXPECT_FALSE(succeeded) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("Cannot complete Allocation"))) << output.toStdString();
        return;
    }
    ASSERT_TRUE(succeeded) << output.toStdString();
    static const QRegularExpression totals(QStringLiteral(R"(tot_send_msgs=(\d+), tot_recv_msgs=(\d+)\s*$)"),
                                           QRegularExpression::MultilineOption);
    QRegularExpressionMatch last;
    for (auto it = totals.globalMatch(output); it.hasNext();)
        last = it.next();
    ASSERT_TRUE(last.hasMatch()) << output.toStdString();
    EXPECT_GT(last.captured(1).toInt(), 0) << output.toStdString();
    EXPECT_EQ(last.captured(2).toInt(), last.captured(1).toInt()) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Credentials, TurnService,
                         ::testing::Values(Case{"TestCredential", true}, Case{"WrongPassword", false}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tovari
