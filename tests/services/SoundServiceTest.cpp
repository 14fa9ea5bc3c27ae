// The sound server the tests get: a null sink as the default sink, so that its monitor
// carries whatever is played.
#include "Commands.h"
#include "TestServices.h"

#include <gtest/gtest.h>

namespace tovari {
namespace {

TEST(SoundService, DefaultSinkIsANullSink)
{
    ASSERT_TRUE(test::havePulse());
    const QString sink = test::runCommand(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed();
    ASSERT_FALSE(sink.isEmpty());
    const QString sinks = test::runCommand(QStringLiteral("pactl"),
                                           {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    EXPECT_TRUE(sinks.contains(sink + QStringLiteral("\tmodule-null-sink"))) << sinks.toStdString();
}

}  // namespace
}  // namespace tovari
