// Peer connection benchmarks. Prints one line per figure: BENCH <name> <value> <unit>.
//   encode_fps_2560x1440, encode_cpu_ms_per_frame_2560x1440: the screen encoder as the track
//     configures it, fed synthetic moving 2560×1440 frames as fast as it takes them;
//   datachannel_mb_s, datachannel_peak_buffered_bytes: 100 MiB in 16 KiB messages between two
//     peer connections in this process, paced at a 1 MiB high-water mark.
#include "tovari/WebRTCClient.h"

#include "BenchFigures.h"
#include "DirectPeers.h"
#include "SyntheticMedia.h"
#include "platform/gst/GstRuntime.h"
#include "platform/gst/GstVideoTrack.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

using namespace tovari;
using Clock = std::chrono::steady_clock;

namespace {

void benchEncoder()
{
    constexpr int kWidth = 2560, kHeight = 1440, kFrames = 300;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* encoder = gst_element_factory_make("x264enc", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420,width=2560,height=1440,framerate=30/1");
    // With block on and at most two buffers queued, each push waits while the source is full, so
    // the loop runs at the encoder's pace and the timing measures encoding rather than copying
    // into an ever-growing queue.
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "block", TRUE, "max-buffers",
                 static_cast<guint64>(2), nullptr);
    gst_caps_unref(caps);
    gst::configureScreenEncoder(encoder, 3'000'000);
    // Without sync off the sink would hold each buffer until its timestamp, capping the figure
    // near the 30 fps real-time rate.
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, encoder, sink, nullptr);
    gst_element_link_many(source, encoder, sink, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    test::SyntheticPicture picture(kWidth, kHeight);
    const double cpuBefore = bench::cpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        const I420Frame frame = picture.frame(i);
        // I420 holds a full-size Y plane, then U and V at a quarter each: for 2560×1440 that is
        // 3,686,400 + 921,600 + 921,600 = 5,529,600 bytes, so V starts at 4,608,000, the w*h*5/4
        // offset below.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(kWidth * kHeight * 3 / 2), nullptr);
        gst_buffer_fill(buffer, 0, frame.y, static_cast<gsize>(kWidth * kHeight));
        gst_buffer_fill(buffer, static_cast<gsize>(kWidth * kHeight), frame.u, static_cast<gsize>(kWidth * kHeight / 4));
        gst_buffer_fill(buffer, static_cast<gsize>(kWidth * kHeight * 5 / 4), frame.v,
                        static_cast<gsize>(kWidth * kHeight / 4));
        // Timestamps step by a thirtieth of a second, so frame 30 sits at one second, matching the
        // caps' 30/1 framerate.
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(i) * GST_SECOND / 30;
        // appsrc takes ownership of the pushed buffer, which is why it is never unreffed here.
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    GstBus* bus = gst_element_get_bus(pipeline);
    // The clock stops only after end of stream or an error reaches the bus, so the frames still
    // queued in the encoder are counted; the wait gives up after 120 s.
    GstMessage* done = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                  GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = bench::cpuSeconds() - cpuBefore;
    if (done)
        gst_message_unref(done);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // For example, 300 frames in 10 s print 30.0 fps, and 3 s of CPU print 10.00 ms per frame.
    std::printf("BENCH encode_fps_2560x1440 %.1f fps\n", kFrames / seconds);
    std::printf("BENCH encode_cpu_ms_per_frame_2560x1440 %.2f ms\n", cpu * 1000.0 / kFrames);
}

void benchDataChannel()
{
    // 100 MiB is 104,857,600 bytes, which is 6,400 messages of 16 KiB.
    constexpr std::uint64_t kTotal = 100ull << 20;
    constexpr qsizetype kMessage = 16 * 1024;
    constexpr std::uint64_t kHighWater = 1 << 20;
    const QString label = QStringLiteral("tovari-file");
    const auto senderClient = test::makeClient(ICEConfiguration{});
    const auto receiverClient = test::makeClient(ICEConfiguration{});
    WebRTCClient& sender = *senderClient;
    WebRTCClient& receiver = *receiverClient;
    auto senderEvents = std::make_shared<test::CountingPeer>();
    auto receiverEvents = std::make_shared<test::CountingPeer>();
    test::connectOverChannel(sender, senderEvents, receiver, receiverEvents, label);
    if (!senderEvents->waitFor([&] { return senderEvents->opened > 0; }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "data channel did not open\n");
        return;
    }
    const QByteArray message(kMessage, 'd');
    std::uint64_t peak = 0;
    const auto start = Clock::now();
    // Each pass samples the buffered amount first; above 1 MiB it sleeps half a millisecond and
    // sends nothing, so the buffer stays near the mark and the peak can reach about one message
    // beyond it.
    for (std::uint64_t sent = 0; sent < kTotal;) {
        const std::uint64_t buffered = sender.bufferedAmount(label);
        peak = std::max(peak, buffered);
        if (buffered > kHighWater) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        // A refused send ends this bench early, without printing either figure.
        if (!sender.send(message, true, label)) {
            std::fprintf(stderr, "send refused after %llu bytes\n", static_cast<unsigned long long>(sent));
            return;
        }
        sent += static_cast<std::uint64_t>(kMessage);
    }
    // The measured time runs until the receiver has counted every byte, so it covers delivery
    // rather than just queueing, with at most 120 s allowed.
    receiverEvents->waitFor([&] { return receiverEvents->bytes >= kTotal; }, std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Decimal megabytes: 104.9 MB in 2 s prints 52.4 MB/s.
    std::printf("BENCH datachannel_mb_s %.1f MB/s\n", static_cast<double>(kTotal) / 1e6 / seconds);
    std::printf("BENCH datachannel_peak_buffered_bytes %llu bytes\n", static_cast<unsigned long long>(peak));
    sender.close();
    receiver.close();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Both benches need the GStreamer runtime; without it the reason is printed and the process
    // exits with 1.
    if (auto runtime = gst::ensureRuntime(); !runtime) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(runtime.error().description));
        return 1;
    }
    // The benches run one after the other, so their CPU use does not overlap.
    benchEncoder();
    benchDataChannel();
    return 0;
}
