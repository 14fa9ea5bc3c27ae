// The display the tests get: two RandR monitors with a primary one, and the extensions that
// capture and input rely on.
#include "Commands.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace tovari {
namespace {

TEST(DisplayService, HasTwoMonitorsOnePrimaryAndTheNeededExtensions)
{
    ASSERT_TRUE(test::haveDisplay());
    const QString monitors = test::runCommand(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")});
    EXPECT_TRUE(monitors.startsWith(QStringLiteral("Monitors: 2"))) << monitors.toStdString();
    const QRegularExpression primary(QStringLiteral(R"(^\s*\d+: \*)"), QRegularExpression::MultilineOption);
    EXPECT_EQ(monitors.count(primary), 1) << monitors.toStdString();

    const QString info = test::runCommand(QStringLiteral("xdpyinfo"), {});
    for (const char* extension : {"RANDR", "XTEST", "MIT-SHM"})
        EXPECT_TRUE(info.contains(QLatin1String(extension))) << extension;
}

}  // namespace
}  // namespace tovari
