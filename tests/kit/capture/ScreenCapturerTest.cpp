// The screen capturer against an X server of the test's own: two monitors of different sizes,
// painted with known colours, so that every picture the capturer delivers can be checked.
#include "AwaitTask.h"
#include "EventLoop.h"
#include "PrivateDisplay.h"
#include "RecordingVideoSource.h"
#include "ScreenPainter.h"

#include "tovari/ScreenCapturer.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <mutex>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::Rgb;

// kGrey is painted first over the whole 3200×1080 root, so it stays only where neither monitor's
// halves cover it, such as the strip below the 800-pixel-tall right monitor.
constexpr Rgb kRed{230, 20, 20}, kGreen{20, 200, 40}, kBlue{30, 40, 220}, kYellow{240, 220, 30}, kGrey{128, 128, 128};
// These match the monitor layout the fixture gives its PrivateDisplay; tests compare
// displayFrame() against them, and idOf finds each monitor by its size.
const QRect kLeft(0, 0, 1920, 1080);
const QRect kRight(1920, 0, 1280, 800);

// What a capturer hands to its callbacks, from its queues.
struct Observed {
    // Guards both vectors, because the callbacks run on the capturer's queues while the test
    // thread reads through counts() and stopCount().
    std::mutex mutex;
    std::vector<int> frameCounts;
    std::vector<std::optional<QString>> stops;

    void attach(ScreenCapturer& capturer)
    {
        // Records each count the capturer reports; DeliversOnlyWhenThePictureChanges expects them
        // to run 1, 2, 3, 4 with none missing or repeated.
        capturer.onFrame = [this](int count) {
            std::lock_guard lock(mutex);
            frameCounts.push_back(count);
        };
        // Records each stop with its optional error; the monitor-removal case expects exactly one
        // entry, and one holding an error.
        capturer.onStopped = [this](std::optional<QString> error) {
            std::lock_guard lock(mutex);
            stops.push_back(std::move(error));
        };
    }
    // Returns a copy taken under the lock, so the caller compares it while later callbacks may
    // still append.
    std::vector<int> counts()
    {
        std::lock_guard lock(mutex);
        return frameCounts;
    }
    std::size_t stopCount()
    {
        std::lock_guard lock(mutex);
        return stops.size();
    }
};

class ScreenCapturerTest : public ::testing::Test {
protected:
    // The painting order matters: grey first, then the halves over it. The pointer at 3190,1070
    // lies right of the left monitor's 1920 width and below the right monitor's 800 height, so it
    // is on neither.
    void SetUp() override
    {
        ASSERT_TRUE(display.started()) << display.error().toStdString();
        ASSERT_TRUE(painter.connected());
        // Each monitor in two halves of known colours; the pointer parked in a corner that no
        // check looks at.
        painter.fill(QRect(0, 0, 3200, 1080), kGrey);
        // Each monitor splits at its middle, 960 on the left and 640 on the right, which is the
        // edge the scaling test probes at w/2 ± 4.
        painter.fill(QRect(0, 0, 960, 1080), kRed);
        painter.fill(QRect(960, 0, 960, 1080), kGreen);
        painter.fill(QRect(1920, 0, 640, 800), kBlue);
        painter.fill(QRect(2560, 0, 640, 800), kYellow);
        painter.movePointer(3190, 1070);
    }

    // Matches by size alone, which is unambiguous because the two monitors differ in size. When
    // nothing matches, it records a failure and returns 0.
    std::uint32_t idOf(const QRect& frame)
    {
        for (const auto& info : test::awaitTask(ScreenCapturer::availableDisplays()))
            if (info.width == frame.width() && info.height == frame.height())
                return info.id;
        ADD_FAILURE() << "no display of that size";
        return 0;
    }

    // Runs the event loop until `n` pictures arrived (bounded).
    bool waitForFrames(int n) { return test::waitUntil([&] { return video->frames() >= n; }, 5s); }

    // Members initialise in declaration order, so the display is constructed before the painter
    // and the video source.
    test::PrivateDisplay display{3200, 1080, {{QStringLiteral("*LEFT"), 0, 0, 1920, 1080},
                                              {QStringLiteral("RIGHT"), 1920, 0, 1280, 800}}};
    test::ScreenPainter painter;
    // CapturesEachMonitorScaledWithItsColours replaces this for each case, so every capturer
    // records into a fresh source.
    std::shared_ptr<test::RecordingVideoSource> video = std::make_shared<test::RecordingVideoSource>();
};

// Converts the expected RGB with toYuv and allows 4 on each of Y, U and V.
void expectColour(const test::RecordingVideoSource& video, int x, int y, Rgb colour)
{
    const test::Yuv got = video.yuvAt(x, y), want = test::toYuv(colour);
    EXPECT_NEAR(got.y, want.y, 4) << "at " << x << "," << y;
    EXPECT_NEAR(got.u, want.u, 4) << "at " << x << "," << y;
    EXPECT_NEAR(got.v, want.v, 4) << "at " << x << "," << y;
}

TEST_F(ScreenCapturerTest, ListsTheMonitorsPrimaryFirstWithStableIds)
{
    // Expects exactly two monitors, labelled by position and size. A second listing must compare
    // equal, ids included.
    const auto displays = test::awaitTask(ScreenCapturer::availableDisplays());
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].label(), QStringLiteral("Display 1 \u00b7 1920\u00d71080"));
    EXPECT_EQ(displays[1].label(), QStringLiteral("Display 2 \u00b7 1280\u00d7800"));
    EXPECT_NE(displays[0].id, displays[1].id);
    EXPECT_EQ(test::awaitTask(ScreenCapturer::availableDisplays()), displays) << "ids stay the same";
    const Result<void> capture = test::awaitTask(ScreenCapturer::canCapture());
    EXPECT_TRUE(capture.ok()) << capture.error().description.toStdString();
}

TEST_F(ScreenCapturerTest, CapturesEachMonitorScaledWithItsColours)
{
    struct Case {
        QRect monitor;
        QSize output;
        Rgb left, right;
    };
    // 1920×1080 scales by 4/3 to 2560×1440, and 1280×800 doubles to 2560×1600, as the outputSize
    // examples below also give.
    for (const Case& c : {Case{kLeft, {2560, 1440}, kRed, kGreen}, Case{kRight, {2560, 1600}, kBlue, kYellow}}) {
        SCOPED_TRACE(c.monitor.x());
        video = std::make_shared<test::RecordingVideoSource>();
        ScreenCapturer capturer(video);
        test::awaitTask(capturer.start(idOf(c.monitor), 2560, 30));
        ASSERT_TRUE(waitForFrames(1));
        // displayFrame() is the chosen monitor's rectangle in root coordinates, not the output
        // size.
        EXPECT_EQ(capturer.displayFrame(), c.monitor);
        ASSERT_EQ(QSize(video->width(), video->height()), c.output);
        const int w = c.output.width(), h = c.output.height();
        // Samples at 1/8, 1/2 and 7/8 of the height, and at the centres of the two halves.
        for (int y : {h / 8, h / 2, h * 7 / 8}) {
            expectColour(*video, w / 4, y, c.left);
            expectColour(*video, w * 3 / 4, y, c.right);
        }
        // The edge between the halves stays where it was: no shift from scaling.
        expectColour(*video, w / 2 - 4, h / 2, c.left);
        // For the left monitor, output x 1276 and 1284 map back by 3/4 to source x 957 and 963,
        // three pixels either side of the edge at 960.
        expectColour(*video, w / 2 + 4, h / 2, c.right);
    }
}

TEST_F(ScreenCapturerTest, UnknownIdCapturesTheFirstDisplay)
{
    ScreenCapturer capturer(video);
    // An id that matches no listed monitor falls back to the first display, kLeft, rather than
    // failing.
    test::awaitTask(capturer.start(0xdeadbeef, 2560, 30));
    EXPECT_EQ(capturer.displayFrame(), kLeft);
    ASSERT_TRUE(waitForFrames(1));
    expectColour(*video, 100, 100, kRed);
}

TEST_F(ScreenCapturerTest, DeliversOnlyWhenThePictureChanges)
{
    ScreenCapturer capturer(video);
    Observed observed;
    observed.attach(capturer);
    test::awaitTask(capturer.start(idOf(kLeft), 2560, 30));
    ASSERT_TRUE(waitForFrames(1));

    // Half a second of a running loop with nothing painted must add no picture.
    test::runEventLoopFor(500ms);
    EXPECT_EQ(video->frames(), 1) << "a still screen sends nothing after the first picture";
    // x 2000 is past 1920, so this square lands on the right monitor and must not wake the left
    // monitor's capture.
    painter.fill(QRect(2000, 100, 50, 50), kRed);
    test::runEventLoopFor(300ms);
    EXPECT_EQ(video->frames(), 1) << "a change on the other monitor is not ours";

    painter.fill(QRect(100, 100, 50, 50), kBlue);
    ASSERT_TRUE(waitForFrames(2));
    // The square's centre at 125,125 scales by 2560/1920 = 4/3 to 166,166 in the output.
    expectColour(*video, 125 * 4 / 3, 125 * 4 / 3, kBlue);

    // Nothing changed on screen, so the third picture comes only from the key-frame request.
    video->requestKeyFrame();
    ASSERT_TRUE(waitForFrames(3)) << "the encoder's request repeats the picture";

    painter.movePointer(500, 500);
    ASSERT_TRUE(waitForFrames(4)) << "the pointer is part of the picture";
    test::runEventLoopFor(300ms);
    EXPECT_EQ(video->frames(), 4);
    // Callback counts, frameCount() and the recorded timestamps must agree: four pictures,
    // increasing in order, the first above zero.
    EXPECT_EQ(observed.counts(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(capturer.frameCount(), 4);
    const auto stamps = video->timestamps();
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()) && stamps.front() > 0);
}

TEST_F(ScreenCapturerTest, StopDuringStartLeavesNothingRunning)
{
    ScreenCapturer capturer(video);
    // The task is held, not awaited, so stop() runs while start is still suspended.
    auto starting = capturer.start(std::nullopt, 2560, 30);  // suspended, waiting for the X server
    capturer.stop();
    test::awaitTask(std::move(starting));
    EXPECT_FALSE(capturer.isCapturing());
    const int frames = video->frames();
    painter.fill(QRect(100, 100, 50, 50), kBlue);
    test::runEventLoopFor(300ms);
    EXPECT_EQ(video->frames(), frames) << "the capture started late was stopped at once";

    // Stopped for good: a later start ends as stopped too.
    test::awaitTask(capturer.start(std::nullopt, 2560, 30));
    // The earlier stop() still holds, so a fresh start also ends without capturing.
    EXPECT_FALSE(capturer.isCapturing());
}

TEST_F(ScreenCapturerTest, ReportsTheEndWhenTheMonitorGoesOrTheServerDies)
{
    {
        ScreenCapturer capturer(video);
        Observed observed;
        observed.attach(capturer);
        test::awaitTask(capturer.start(idOf(kRight), 2560, 30));
        ASSERT_TRUE(capturer.isCapturing());
        // Removing the captured monitor must end the capture with an error report, within five
        // seconds.
        test::xrandr({QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")});
        ASSERT_TRUE(test::waitUntil([&] { return observed.stopCount() == 1; }, 5s));
        EXPECT_TRUE(observed.stops.front().has_value());
        EXPECT_FALSE(capturer.isCapturing());
    }
    ScreenCapturer capturer(video);
    Observed observed;
    observed.attach(capturer);
    test::awaitTask(capturer.start(std::nullopt, 2560, 30));
    // Killing the server must also bring exactly one stop report and leave nothing capturing.
    display.kill();
    ASSERT_TRUE(test::waitUntil([&] { return observed.stopCount() == 1; }, 5s));
    EXPECT_FALSE(capturer.isCapturing());
    capturer.stop();  // after the end on its own: nothing left to stop, nothing breaks
}

TEST(ScreenCapturerWithoutDisplay, FailsWithTheServersComplaint)
{
    // Saves DISPLAY so it can be restored at the end, then points it at a display the test expects
    // no server for.
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":65000");
    // Listing and start both throw Failure. canCapture() instead returns an error whose
    // description names the display.
    EXPECT_THROW(test::awaitTask(ScreenCapturer::availableDisplays()), Failure);
    auto video = std::make_shared<test::RecordingVideoSource>();
    ScreenCapturer capturer(video);
    EXPECT_THROW(test::awaitTask(capturer.start(std::nullopt, 2560, 30)), Failure);
    const Result<void> capture = test::awaitTask(ScreenCapturer::canCapture());
    ASSERT_FALSE(capture.ok());
    EXPECT_TRUE(capture.error().description.contains(QLatin1String(":65000"))) << capture.error().description.toStdString();
    qputenv("DISPLAY", saved);
}

// The longer side becomes maxDimension unless that would more than double it. For example, 801×601
// doubles to 1602×1202, and 1512×982 gives 982·2560/1512 ≈ 1662.6, expected as 1662.
TEST(ScreenCapturerSize, IsExactForEveryExample)
{
    struct Case {
        int width, height, maxDimension;
        QSize expected;
    };
    const Case cases[] = {
        {1512, 982, 2560, {2560, 1662}},  {1920, 1080, 2560, {2560, 1440}}, {1280, 800, 2560, {2560, 1600}},
        {3456, 2234, 2560, {2560, 1654}}, {1952, 1220, 2560, {2560, 1600}}, {1432, 1074, 2560, {2560, 1920}},
        {1080, 1920, 2560, {1440, 2560}}, {5120, 2880, 2560, {2560, 1440}}, {801, 601, 2560, {1602, 1202}},
        {2561, 1441, 2560, {2560, 1440}}, {1, 1, 2560, {2, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenCapturer::outputSize(c.width, c.height, c.maxDimension), c.expected)
            << c.width << "x" << c.height;
}

}  // namespace
}  // namespace tovari
