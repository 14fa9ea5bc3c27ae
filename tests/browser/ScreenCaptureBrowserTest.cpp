// The real screen in a real browser: an X server of the test's own, painted with known colours
// on two monitors, captured by the screen capturer and streamed to headless Chromium, which
// reads the colours back from the decoded picture; with sound, a tone played into the default
// sink is heard.
#include "AwaitTask.h"
#include "BrowserClient.h"
#include "EventLoop.h"
#include "PrivateDisplay.h"
#include "ScreenPainter.h"
#include "ServerProcess.h"
#include "TestHost.h"
#include "TestServices.h"
#include "TonePlayer.h"

#include "tovari/ScreenCapturer.h"

#include <gtest/gtest.h>


namespace tovari {
namespace {

using test::Rgb;

constexpr Rgb kRed{230, 20, 20}, kGreen{20, 200, 40}, kBlue{30, 40, 220}, kYellow{240, 220, 30};

struct Case {
    const char* name;
    int display;        // index in the display list
    QSize output;       // what the size rule makes of the monitor
    Rgb left, right;    // the colours of its two halves
    bool sound;
};

class ScreenCaptureBrowser : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenCaptureBrowser, ShowsTheMonitorsColoursAfterScaling)
{
    const Case c = GetParam();
    test::PrivateDisplay display(3200, 1080, {{QStringLiteral("*LEFT"), 0, 0, 1920, 1080},
                                              {QStringLiteral("RIGHT"), 1920, 0, 1280, 800}});
    ASSERT_TRUE(display.started()) << display.error().toStdString();
    test::ScreenPainter painter;
    painter.fill(QRect(0, 0, 960, 1080), kRed);
    painter.fill(QRect(960, 0, 960, 1080), kGreen);
    painter.fill(QRect(1920, 0, 640, 800), kBlue);
    painter.fill(QRect(2560, 0, 640, 800), kYellow);
    painter.movePointer(3190, 1070);  // off both monitors
    if (c.sound) {
        ASSERT_TRUE(test::havePulse());
    }
    const auto displays = test::awaitTask(ScreenCapturer::availableDisplays());
    ASSERT_EQ(displays.size(), 2u);

    test::ServerProcess server(test::ServerProcess::ConfirmingJoins{});
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    test::TestHost host({.signal = server.url(), .audio = c.sound, .captureScreen = true,
                         .displayID = displays[static_cast<std::size_t>(c.display)].id});
    ASSERT_TRUE(test::waitUntil([&] { return host.joined(); }));
    std::optional<test::TonePlayer> tone;
    if (c.sound)
        tone.emplace(30);

    test::BrowserClientOptions options;
    options.signal = server.url();
    options.room = host.room();
    options.minFrames = 1;
    options.audioLevel = c.sound;
    options.samples = {{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.25}, {0.75, 0.75}, {0.48, 0.5}, {0.52, 0.5}};
    options.timeout = std::chrono::seconds(40);
    const auto result = test::runBrowserClient(options);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString() << "\n" << result.log.toStdString();
    const auto& page = result.page;
    SCOPED_TRACE(page.dump() + "\n" + result.log.toStdString());
    EXPECT_TRUE(host.captureError().isEmpty()) << host.captureError().toStdString();
    EXPECT_TRUE(result.met);
    EXPECT_EQ(page.at("video").at("frameWidth"), c.output.width());
    EXPECT_EQ(page.at("video").at("frameHeight"), c.output.height());
    const auto samples = page.at("samples");
    ASSERT_EQ(samples.size(), 6u);
    const Rgb expected[] = {c.left, c.left, c.right, c.right, c.left, c.right};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Through 4:2:0 sampling, H.264 and the browser's colour conversion: close, not exact.
        EXPECT_NEAR(samples[i][0].get<int>(), expected[i].r, 24);
        EXPECT_NEAR(samples[i][1].get<int>(), expected[i].g, 24);
        EXPECT_NEAR(samples[i][2].get<int>(), expected[i].b, 24);
    }
    if (c.sound) {
        EXPECT_GT(page.at("audio").at("maxLevel").get<double>(), 0.0);
    }
    EXPECT_TRUE(page.at("failures").empty());
}

INSTANTIATE_TEST_SUITE_P(Monitors, ScreenCaptureBrowser,
                         ::testing::Values(Case{"LeftWithSound", 0, {2560, 1440}, kRed, kGreen, true},
                                           Case{"Right", 1, {2560, 1600}, kBlue, kYellow, false}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tovari
