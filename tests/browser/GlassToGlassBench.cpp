// What the person at the browser sees of a 2560×1440 desktop in motion, through the real
// tovari-server and tovari-host to headless Chromium: how long a change painted into the X
// display takes to be shown by the page, and the host's resident memory over a minute of it.
// An X client of the bench's own paints a time code (a row of black and white cells) and a
// moving checkerboard; the page reads the code from every frame it shows (web-steps/glass.mjs)
// and notes the wall-clock time the frame was due on screen. Both sides use the realtime clock
// of this one machine. Prints
//   BENCH glass_to_glass_p50_ms, glass_to_glass_p99_ms, glass_to_glass_samples
//   BENCH host_rss_mb (the last reading while streaming), host_rss_peak_mb (its high-water mark)
#include "BenchFigures.h"
#include "EventLoop.h"
#include "PrivateDisplay.h"
#include "ProcessStatus.h"
#include "ScreenPainter.h"
#include "WebJourney.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <latch>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace tovari {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 2560, kHeight = 1440;
constexpr int kBits = 12;          // 4096 codes: over three minutes at the rate below
constexpr double kBand = 0.1;      // the code's height, as a fraction of the picture's
constexpr int kChangesPerSecond = 20;
constexpr int kStreamSeconds = 60;
constexpr double kWarmUpMs = 3000;  // codes painted this soon after reading began are not counted
constexpr auto kPainterBound = 180s;

double realtimeMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The cells of `code` that are white, then those that are black: bit i (most significant
// first) is cells 2i and 2i+1 of the band, white-black for 1 and black-white for 0.
std::pair<std::vector<QRect>, std::vector<QRect>> codeCells(int code)
{
    constexpr int kCells = 2 * kBits;
    const int height = static_cast<int>(kHeight * kBand);
    const auto cell = [&](int index) {
        return QRect(index * kWidth / kCells, 0, (index + 1) * kWidth / kCells - index * kWidth / kCells, height);
    };
    std::vector<QRect> white, black;
    for (int bit = 0; bit < kBits; ++bit) {
        const bool one = (code >> (kBits - 1 - bit)) & 1;
        white.push_back(cell(one ? 2 * bit : 2 * bit + 1));
        black.push_back(cell(one ? 2 * bit + 1 : 2 * bit));
    }
    return {white, black};
}

// Paints, on a thread and X connection of its own, a new time code and a step of a moving
// checkerboard `kChangesPerSecond` times a second until stopped (or bounded), remembering when
// each code was painted.
class MovingTimeCode {
public:
    // Returns once the painter has connected and painted its first picture.
    MovingTimeCode() : thread_([this] { run(); }) { ready_.wait(); }
    ~MovingTimeCode() { stop(); }

    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool connected() const { return connected_; }
    // Code → realtime ms it was painted at. Read after stop().
    const std::map<int, double>& paintedAt() const { return paintedAt_; }

private:
    void run()
    {
        test::ScreenPainter painter;
        connected_ = painter.connected();
        painter.fill(QRect(0, 0, kWidth, kHeight), {128, 128, 128});
        painter.movePointer(kWidth - 1, kHeight - 1);  // the cursor drawn into the picture stays clear of both
        ready_.count_down();
        const auto period = std::chrono::microseconds(1'000'000 / kChangesPerSecond);
        const auto until = std::chrono::steady_clock::now() + kPainterBound;
        auto next = std::chrono::steady_clock::now();
        for (int tick = 0; !stopping_ && next < until && tick < (1 << kBits); ++tick) {
            paintBoard(painter, tick);
            // White first: each pair that changes then reads as two whites, no code, until the
            // black request (one, so no capture sees it half done) completes the new code.
            const auto [white, black] = codeCells(tick);
            painter.fill(white, {255, 255, 255});
            const double at = realtimeMs();
            painter.fill(black, {0, 0, 0});
            paintedAt_[tick] = at;
            next = std::max(next + period, std::chrono::steady_clock::now());  // late: no burst to catch up
            std::this_thread::sleep_until(next);
        }
    }

    // A 768×512 checkerboard of 32-pixel squares sliding across the picture below the code.
    static void paintBoard(test::ScreenPainter& painter, int tick)
    {
        constexpr int kSquare = 32, kBoardWidth = 768, kBoardHeight = 512, kStep = 24;
        const int travel = kWidth - kBoardWidth;
        const int offset = (tick * kStep) % (2 * travel);
        const int x = offset < travel ? offset : 2 * travel - offset;
        const int y = static_cast<int>(kHeight * kBand) + 200;
        painter.fill(QRect(0, y, kWidth, kBoardHeight), {128, 128, 128});
        std::vector<QRect> dark;
        for (int row = 0; row < kBoardHeight / kSquare; ++row)
            for (int column = (row + tick) % 2; column < kBoardWidth / kSquare; column += 2)
                dark.emplace_back(x + column * kSquare, y + row * kSquare, kSquare, kSquare);
        const std::uint8_t shade = static_cast<std::uint8_t>(tick * 7 % 128);
        painter.fill(QRect(x, y, kBoardWidth, kBoardHeight), {240, static_cast<std::uint8_t>(128 + shade), 60});
        painter.fill(dark, {20, 40, static_cast<std::uint8_t>(90 + shade)});
    }

    std::atomic<bool> stopping_{false};
    bool connected_ = false;
    std::latch ready_{1};
    std::map<int, double> paintedAt_;
    std::thread thread_;
};

TEST(WebClientBench, GlassToGlassAndHostMemory)
{
    test::PrivateDisplay display(kWidth, kHeight, {{QStringLiteral("*SCREEN"), 0, 0, kWidth, kHeight}});
    ASSERT_TRUE(display.started()) << display.error().toStdString();
    MovingTimeCode painter;
    ASSERT_TRUE(painter.connected());
    test::WebJourney journey;
    ASSERT_EQ(journey.setUpError(), QString());
    const qint64 hostPid = journey.host().pid();

    const QString step = QStringLiteral("glassCodes=%1,%2,%3").arg(kStreamSeconds).arg(kBits).arg(kBand);
    test::WebDriver driver(journey.server().httpUrl(), {step}, std::chrono::seconds(kStreamSeconds + 120));
    QString why;
    ASSERT_FALSE(journey.approveWaitingBrowser(driver, why).isEmpty()) << why.toStdString();
    ASSERT_TRUE(driver.waitForLog(QStringLiteral("first frame after"), 60s)) << driver.log().toStdString();

    // Read every half second while the page reads the code, that is while the host streams.
    std::vector<double> resident;
    const QString stepDone = step + QStringLiteral(" after");
    for (int reading = 0; reading < 4 * (kStreamSeconds + 60) && !driver.log().contains(stepDone) && driver.running();
         ++reading) {
        resident.push_back(test::statusMiB(hostPid, "VmRSS"));
        test::runEventLoopFor(500ms);
    }
    ASSERT_FALSE(resident.empty()) << driver.log().toStdString();
    // The host's own high-water mark, so that no peak falls between two readings; the kernel
    // updates it lazily, so it may lag a reading.
    const double peak =
        std::max(test::statusMiB(hostPid, "VmHWM"), *std::max_element(resident.begin(), resident.end()));
    ASSERT_TRUE(driver.waitForExit(60s)) << driver.log().toStdString();
    painter.stop();
    const nlohmann::json seen = driver.result();
    ASSERT_TRUE(seen.is_object()) << driver.log().toStdString();
    ASSERT_TRUE(seen.at("driver").at("met").get<bool>()) << seen.dump() << driver.log().toStdString();

    const nlohmann::json& glass = seen.at("glass");
    const double countFrom = glass.at("startedAt").get<double>() + kWarmUpMs;
    std::vector<double> latencies;
    int unpainted = 0;
    for (const auto& code : glass.at("codes")) {
        const auto painted = painter.paintedAt().find(code.at("code").get<int>());
        if (painted == painter.paintedAt().end()) {
            ++unpainted;  // a misread
            continue;
        }
        if (painted->second >= countFrom)
            latencies.push_back(code.at("shownAt").get<double>() - painted->second);
    }
    // Codes painted while the page read that it never read: pictures lost on the way or shown
    // only in frames whose callback the page missed (the last second is left out, as its codes
    // may still have been in flight).
    const std::set<int> distinct = glass.at("distinct").get<std::set<int>>();
    const double readUntil = glass.at("codes").empty() ? 0 : glass.at("codes").back().at("shownAt").get<double>();
    int neverRead = 0;
    for (const auto& [code, at] : painter.paintedAt())
        neverRead += at >= countFrom && at < readUntil - 1000 && !distinct.contains(code);
    std::vector<double> untilDue;
    for (const auto& code : glass.at("codes"))
        untilDue.push_back(code.at("shownAt").get<double>() - code.at("presentedAt").get<double>());
    std::fprintf(stderr, "picture %s, frames read %d, unreadable %d, callbacks missed %d, "
                 "first readings after a miss %d, codes painted %zu, read %zu, never painted %d, never read %d, "
                 "fastest %.1f ms, "
                 "presented to due median %.1f ms; since the start the page decoded %d frames and dropped %d\n",
                 glass.at("size").get<std::string>().c_str(), glass.at("frames").get<int>(),
                 glass.at("unreadable").get<int>(),
                 glass.at("missedCallbacks").get<int>(), glass.at("afterMiss").get<int>(), painter.paintedAt().size(),
                 distinct.size(), unpainted, neverRead, latencies.empty() ? 0.0 : bench::percentile(latencies, 0),
                 bench::percentile(untilDue, 0.5), glass.at("decoded").get<int>(), glass.at("dropped").get<int>());
    EXPECT_EQ(unpainted, 0) << "codes read that were never painted";
    ASSERT_GE(latencies.size(), 100u) << "too few codes read back for a figure";
    ASSERT_GT(resident.back(), 0);
    // How it went over the minute: a leak shows as steady growth.
    std::fprintf(stderr, "host resident MiB every 5 s:");
    for (std::size_t i = 0; i < resident.size(); i += 10)
        std::fprintf(stderr, " %.1f", resident[i]);
    std::fprintf(stderr, "\n");

    std::printf("BENCH glass_to_glass_p50_ms %.1f ms\n", bench::percentile(latencies, 0.5));
    std::printf("BENCH glass_to_glass_p99_ms %.1f ms\n", bench::percentile(latencies, 0.99));
    std::printf("BENCH glass_to_glass_samples %zu samples\n", latencies.size());
    std::printf("BENCH host_rss_mb %.1f MiB\n", resident.back());
    std::printf("BENCH host_rss_peak_mb %.1f MiB\n", peak);
    std::fflush(stdout);
}

}  // namespace
}  // namespace tovari
