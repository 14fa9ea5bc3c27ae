// Screen capture benchmark, side by side with ffmpeg as the yardstick, on an Xvfb of its own at
// 1920×1080 where a second process paints a full-screen moving pattern. Prints:
//   capture_encode_fps, capture_encode_cpu_ms_per_frame (+ _yardstick for both): our capture →
//     convert → scale to 2560×1440 → x264 as the screen track configures it, for 10 s;
//   capture_encode_latency_p50_ms, _p99_ms: from the start of a capture to its encoded frame;
//   static_screen_cpu_percent: the same on a still desktop, in % of one core.
// Run as `capture_bench --paint SECONDS` it is the painter.
#include "AwaitTask.h"
#include "BenchFigures.h"
#include "EventLoop.h"
#include "PrivateDisplay.h"
#include "ScreenPainter.h"

#include "platform/MonotonicClock.h"
#include "platform/gst/GstRuntime.h"
#include "platform/gst/GstVideoTrack.h"
#include "tovari/ScreenCapturer.h"
#include "tovari/VideoSource.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

using namespace tovari;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRun = 10s;

// Full-screen bars moving every 1/60 s: every captured picture differs from the last.
int paint(int seconds)
{
    test::ScreenPainter painter;
    if (!painter.connected())
        return 1;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int step = 0; Clock::now() < end; ++step) {
        for (int bar = 0; bar < 8; ++bar) {
            const auto shade = static_cast<std::uint8_t>((bar * 32 + step * 4) % 256);
            painter.fill(QRect(((bar * 240) + step * 8) % 1920, 0, 240, 1080),
                         test::Rgb{shade, static_cast<std::uint8_t>(255 - shade), static_cast<std::uint8_t>(bar * 30)});
        }
        std::this_thread::sleep_for(16ms);
    }
    return 0;
}

// Runs the event loop for `duration` asleep between events: the tests' waiting loop wakes every
// millisecond, which would be counted as the capture's cost (on a still screen, more than all
// of it).
void idleFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// The screen track's encoder on its own: frames in, encoded frames out, each stamped with the
// moment its capture began so that the latency can be read at the end.
class EncodingSource final : public VideoSource {
public:
    EncodingSource()
    {
        pipeline_ = gst_pipeline_new(nullptr);
        appsrc_ = gst_element_factory_make("appsrc", nullptr);
        GstElement* encoder = gst_element_factory_make("x264enc", nullptr);
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420,width=2560,height=1440,framerate=30/1,"
                                             "colorimetry=bt601");
        gst::configureScreenSource(appsrc_);
        g_object_set(appsrc_, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst::configureScreenEncoder(encoder, 3'000'000);
        g_object_set(sink, "sync", FALSE, "emit-signals", TRUE, nullptr);
        g_signal_connect(sink, "new-sample", G_CALLBACK(+[](GstAppSink* appsink, gpointer data) {
                             GstSample* sample = gst_app_sink_pull_sample(appsink);
                             if (sample) {
                                 static_cast<EncodingSource*>(data)->encoded(
                                     GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
                                 gst_sample_unref(sample);
                             }
                             return GST_FLOW_OK;
                         }),
                         this);
        // The encoder stamps its output relative to the first frame it receives, which is not
        // always the first one pushed: the leaky source drops the oldest while the encoder starts.
        GstPad* encoderSink = gst_element_get_static_pad(encoder, "sink");
        gst_pad_add_probe(
            encoderSink, GST_PAD_PROBE_TYPE_BUFFER,
            +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
                auto* self = static_cast<EncodingSource*>(data);
                std::lock_guard lock(self->mutex_);
                self->firstReceived_ = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
                return GST_PAD_PROBE_REMOVE;  // only the first frame is wanted
            },
            this, nullptr);
        gst_object_unref(encoderSink);
        gst_bin_add_many(GST_BIN(pipeline_), appsrc_, encoder, sink, nullptr);
        gst_element_link_many(appsrc_, encoder, sink, nullptr);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~EncodingSource() override
    {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }

    bool deliverFrame(const I420Frame& frame) override
    {
        // As the track does.
        GstBuffer* buffer = gst::frameBuffer(frame);
        if (!buffer)
            return false;
        // Stamped with the capture's start, which the encoded frame carries out again: the
        // source may drop a frame while the encoder is behind, as the track's does.
        {
            std::lock_guard lock(mutex_);
            if (!first_)
                first_ = frame.timestampNs;
            GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(frame.timestampNs - *first_);
        }
        return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK;
    }
    void setKeyFrameRequestHandler(std::function<void()>) override {}

    std::vector<double> latenciesMs()
    {
        std::lock_guard lock(mutex_);
        return latencies_;
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        latencies_.clear();
    }

private:
    void encoded(GstClockTime pts)
    {
        const std::int64_t now = monotonicNs();
        std::lock_guard lock(mutex_);
        if (!first_ || !firstReceived_ || !GST_CLOCK_TIME_IS_VALID(pts))
            return;
        // The encoder shifts its time stamps by a constant: its first output is the first frame
        // it received, so that frame's stamps on the way in and out give the shift.
        if (!firstEncoded_)
            firstEncoded_ = pts;
        const auto captured =
            *first_ + static_cast<std::int64_t>(*firstReceived_) + static_cast<std::int64_t>(pts - *firstEncoded_);
        latencies_.push_back(static_cast<double>(now - captured) / 1e6);
    }

    GstElement* pipeline_;
    GstElement* appsrc_;
    std::mutex mutex_;
    std::optional<std::int64_t> first_;     // the first frame's capture time
    std::optional<GstClockTime> firstReceived_;  // the first stamp into the encoder
    std::optional<GstClockTime> firstEncoded_;   // that frame's stamp out of it
    std::vector<double> latencies_;
};

struct Figures {
    double fps = 0, cpuMsPerFrame = 0;
};

// ffmpeg's own capture, scaling and encoding of the same display, for the same time.
Figures yardstick(const QString& display)
{
    const std::string displayName = display.toStdString();
    const std::string seconds = std::to_string(std::chrono::seconds(kRun).count());
    int errors[2];
    if (pipe(errors) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(errors[1], 2);
        close(errors[0]);
        execlp("ffmpeg", "ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-progress", "pipe:2", "-f",
               "x11grab", "-framerate", "30", "-video_size", "1920x1080", "-i", displayName.c_str(), "-vf",
               "scale=2560:1440", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-b:v", "3M",
               "-t", seconds.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errors[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    close(errors[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                       + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The progress report's last "frame=" is the total.
    const auto matches = QRegularExpression(QStringLiteral("frame=(\\d+)")).globalMatch(QString::fromStdString(output));
    int frames = 0;
    for (auto it = matches; it.hasNext();)
        frames = it.next().captured(1).toInt();
    if (frames == 0) {
        std::fprintf(stderr, "ffmpeg gave no frames (status %d): %s\n", status, output.c_str());
        return {};
    }
    return {frames / std::chrono::duration<double>(kRun).count(), cpu * 1000.0 / frames};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--paint")
        return paint(std::atoi(argv[2]));
    QCoreApplication application(argc, argv);
    if (auto runtime = gst::ensureRuntime(); !runtime) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(runtime.error().description));
        return 1;
    }
    test::PrivateDisplay display(1920, 1080, {});
    if (!display.started()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(display.error()));
        return 1;
    }
    QProcess painter;
    painter.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--paint"), QStringLiteral("40")});
    painter.waitForStarted();

    // Ours, on the moving pattern.
    auto source = std::make_shared<EncodingSource>();
    {
        ScreenCapturer capturer(source);
        test::awaitTask(capturer.start(std::nullopt, 2560, 30));
        idleFor(1s);  // settle
        source->reset();
        const int framesBefore = capturer.frameCount();
        const double cpuBefore = bench::cpuSeconds();
        idleFor(kRun);
        const double cpu = bench::cpuSeconds() - cpuBefore;
        const int frames = capturer.frameCount() - framesBefore;
        const auto latencies = source->latenciesMs();
        std::printf("BENCH capture_encode_fps %.1f fps\n", frames / std::chrono::duration<double>(kRun).count());
        std::printf("BENCH capture_encode_cpu_ms_per_frame %.2f ms\n", frames ? cpu * 1000.0 / frames : 0.0);
        std::printf("BENCH capture_encode_latency_p50_ms %.1f ms\n", bench::percentile(latencies, 0.5));
        std::printf("BENCH capture_encode_latency_p99_ms %.1f ms\n", bench::percentile(latencies, 0.99));
    }
    // The yardstick, on the same pattern.
    const Figures ffmpeg = yardstick(display.name());
    std::printf("BENCH capture_encode_fps_yardstick %.1f fps\n", ffmpeg.fps);
    std::printf("BENCH capture_encode_cpu_ms_per_frame_yardstick %.2f ms\n", ffmpeg.cpuMsPerFrame);
    painter.kill();
    painter.waitForFinished(5000);

    // A still desktop.
    {
        ScreenCapturer capturer(source);
        test::awaitTask(capturer.start(std::nullopt, 2560, 30));
        test::runEventLoopFor(1s);
        const double cpuBefore = bench::cpuSeconds();
        const auto start = Clock::now();
        idleFor(5s);
        const double cpu = bench::cpuSeconds() - cpuBefore;
        std::printf("BENCH static_screen_cpu_percent %.2f %%\n",
                    100.0 * cpu / std::chrono::duration<double>(Clock::now() - start).count());
    }
    return 0;
}
