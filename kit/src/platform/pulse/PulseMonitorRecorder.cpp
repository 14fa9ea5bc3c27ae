/*
 * Records what the default PulseAudio output plays by reading its ".monitor" source as 48 kHz
 * stereo float, inside one task on the given SerialQueue that runs its own pa_mainloop. The
 * recorder and that task share a Loop. The constructor fills in the handlers and queues run().
 * run() connects the context, asks for the server info once the context is ready, and opens the
 * record stream; its read callback hands each fragment to onAudio with a monotonic timestamp. The
 * loop iterates until stop() sets stopping or a first failure is recorded, then reports the
 * failure, tears down stream and context, and marks itself ended for stop() to wait on.
 */
#include "platform/pulse/PulseMonitorRecorder.h"

#include "platform/MonotonicClock.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>

namespace tovari::pulse {
namespace {

// Describes the samples exactly as startStream asks the server for them (native float32, 48000 Hz,
// 2 channels); the two must stay in step.
constexpr AudioFormat kRecordedFormat{SampleFormat::f32, 48000, 2, true};

}  // namespace

// Shared between the recorder and the task on the queue: the task may outlive a recorder that
// was destroyed from another thread only until it notices `stopping`.
struct PulseMonitorRecorder::Loop {
    AudioHandler onAudio;
    FailureHandler onFailure;
    // Set by stop() from any thread; read by the loop and the read callback.
    std::atomic<bool> stopping{false};

    std::mutex mutex;             // guards `mainloop` (for waking it) and `ended`
    std::condition_variable endedChanged;
    pa_mainloop* mainloop = nullptr;
    bool ended = false;

    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::string failure;

    void run();
    // Only the first reason is kept. Any recorded failure also ends the loop in run().
    void fail(const std::string& why)
    {
        if (failure.empty())
            failure = why;
    }
    std::string contextError() const { return pa_strerror(pa_context_errno(context)); }
    void startStream(const char* sinkName);
    void readAvailable();
};

void PulseMonitorRecorder::Loop::run()
{
    pa_mainloop* loop = pa_mainloop_new();
    {
        std::lock_guard lock(mutex);
        // The loop is published under the mutex so that stop() can wake it. It is null before this
        // point and again once run() is over.
        mainloop = loop;
    }
    context = pa_context_new(pa_mainloop_get_api(loop), "Tovari Host");
    pa_context_set_state_callback(
        context,
        [](pa_context* c, void* data) {
            auto* self = static_cast<Loop*>(data);
            switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                // The default sink is asked for by name: its monitor is what is being played.
                pa_operation_unref(pa_context_get_server_info(
                    c,
                    [](pa_context*, const pa_server_info* info, void* userdata) {
                        auto* owner = static_cast<Loop*>(userdata);
                        if (!info || !info->default_sink_name)
                            owner->fail("The sound server has no default output");
                        else
                            owner->startStream(info->default_sink_name);
                    },
                    self));
                break;
            case PA_CONTEXT_FAILED:
                self->fail("Cannot reach the sound server: " + self->contextError());
                break;
            case PA_CONTEXT_TERMINATED:
                self->fail("The sound server closed the connection");
                break;
            default:
                break;
            }
        },
        this);
    // A connect that fails at once records a failure, so the loop below never iterates.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        fail("Cannot reach the sound server: " + contextError());

    while (!stopping && failure.empty()) {
        // Blocks until some event arrives. The wakeup from stop() ends the wait so that stopping
        // is checked again. A negative return ends the loop with no failure recorded, so onFailure
        // is not called.
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
            break;
    }
    // A failure is reported only when nobody asked to stop, and onFailure is called on the queue's
    // thread.
    if (!stopping && !failure.empty() && onFailure)
        onFailure(QString::fromStdString(failure));

    if (stream) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    {
        std::lock_guard lock(mutex);
        // The loop is cleared under the mutex before it is freed, so stop() can never wake a freed
        // loop.
        mainloop = nullptr;
        ended = true;
    }
    pa_mainloop_free(loop);
    endedChanged.notify_all();
}

void PulseMonitorRecorder::Loop::startStream(const char* sinkName)
{
    // Must match kRecordedFormat: readAvailable describes the bytes with it.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
    stream = pa_stream_new(context, "System sound", &spec, nullptr);
    if (!stream) {
        fail("Cannot record system sound: " + contextError());
        return;
    }
    pa_stream_set_read_callback(
        stream, [](pa_stream*, size_t, void* data) { static_cast<Loop*>(data)->readAvailable(); }, this);
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void* data) {
            auto* self = static_cast<Loop*>(data);
            if (pa_stream_get_state(s) == PA_STREAM_FAILED)
                self->fail("Recording system sound failed: " + self->contextError());
        },
        this);
    // 10 ms fragments: small buffers keep the sound close to the picture.
    pa_buffer_attr attributes{};
    // -1 leaves the maximum buffer length to the server.
    attributes.maxlength = static_cast<uint32_t>(-1);
    // 10 ms at 48000 Hz × 2 channels × 4 bytes is 3840 bytes per fragment. With
    // PA_STREAM_ADJUST_LATENCY the server sets the source latency to fit it.
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec));
    const std::string monitor = std::string(sinkName) + ".monitor";
    if (pa_stream_connect_record(stream, monitor.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
        fail("Cannot record system sound: " + contextError());
}

void PulseMonitorRecorder::Loop::readAvailable()
{
    // Drains every fragment that is ready in one callback.
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // On a peek error, reading stops until the next read callback.
        if (pa_stream_peek(stream, &data, &bytes) < 0)
            return;
        if (bytes == 0)
            return;
        // A hole (data == nullptr) is a gap in the recording: nothing to hand over.
        if (data && onAudio && !stopping) {
            AudioSampleBuffer buffer;
            buffer.format = kRecordedFormat;
            // At 8 bytes per stereo float frame, 3840 bytes give 480 frames.
            buffer.frames = static_cast<int>(bytes / static_cast<size_t>(kRecordedFormat.bytesPerFrame()));
            // The data belongs to the server and is valid only until pa_stream_drop below; onAudio
            // must copy whatever it keeps.
            buffer.data = static_cast<const std::uint8_t*>(data);
            buffer.size = bytes;
            buffer.timestampNs = monotonicNs();
            // A fragment shorter than one frame is not handed over, but it is still dropped.
            if (buffer.frames > 0)
                onAudio(buffer);
        }
        // Every non-empty peek, holes included, must be dropped before the next peek can return
        // new data.
        pa_stream_drop(stream);
    }
}

PulseMonitorRecorder::PulseMonitorRecorder(SerialQueue& queue, AudioHandler onAudio, FailureHandler onFailure)
    : loop_(std::make_shared<Loop>()), queue_(queue)
{
    loop_->onAudio = std::move(onAudio);
    loop_->onFailure = std::move(onFailure);
    // The task holds its own share of the Loop, so the Loop survives a recorder destroyed while
    // the task is still running.
    queue_.async([loop = loop_] { loop->run(); });
}

PulseMonitorRecorder::~PulseMonitorRecorder()
{
    // Destruction stops and, off the queue, waits like stop().
    stop();
}

void PulseMonitorRecorder::stop()
{
    // Set before the lock is taken, so the woken loop sees it on its next check.
    loop_->stopping = true;
    std::unique_lock lock(loop_->mutex);
    if (loop_->mainloop)
        pa_mainloop_wakeup(loop_->mainloop);
    // On the queue's own thread, run() either has ended or has not begun, and waiting there would
    // block the thread that must run it.
    if (queue_.isCurrent())
        return;
    // Bounded: a task that never started (the queue was closed first) never ends.
    loop_->endedChanged.wait_for(lock, std::chrono::seconds(5), [&] { return loop_->ended; });
}

}  // namespace tovari::pulse
