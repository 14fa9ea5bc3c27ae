// A screen stream over a shaped link, in a network namespace of this process's own: the
// namespace's loopback gets a rate (tbf), random loss on input (iptables statistic) and a
// delay on output (an NFQUEUE delayer), then a real screen track fed moving pictures sends to
// a real GStreamer receiver through it. Optionally a burst of heavy loss in the middle.
//
//   rate_link_probe --rate-kbit N --delay-ms D --loss P --seconds S --delayer nfqueue_delay.py
//                   [--burst-at S --burst-seconds S --burst-loss P]
//
// Prints "target <ms> <bps>" while it runs (ms since the first decoded picture) and at the end
// one line "result key=value …": pictures decoded (all, in the last five seconds), the longest
// time without one (from two seconds in), the lowest and highest target, the longest time the
// target stayed above 90 % of the link, the RTP bitrate received over the second half; with a
// burst, the longest time without a picture from its start to five seconds after its end and
// the seconds until the target was back to 90 % of what it was before. Exit code 77: no
// network namespace of its own could be made.
#include "VideoReceiver.h"

#include "tovari/VideoSource.h"
#include "tovari/WebRTCClient.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tovari;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Gaps are counted once the first receiver reports can have come back: before them the
// sender cannot know the link (on the slowest link, a freeze of about 2 s at the start).
constexpr auto kSettling = std::chrono::seconds(6);

constexpr int kQueue = 7;
constexpr int kWidth = 640, kHeight = 360, kFramesPerSecond = 30;
constexpr int kCapBps = 3'000'000;

struct Options {
    int rateKbit = 0;
    double delayMs = 0;
    double loss = 0;
    double seconds = 20;
    QString delayer;
    std::optional<double> burstAt;
    double burstSeconds = 1;
    double burstLoss = 0.3;
};

std::optional<Options> parse(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    Options options;
    try {
        options.rateKbit = std::stoi(values.at("--rate-kbit"));
        options.delayMs = std::stod(values.at("--delay-ms"));
        options.loss = std::stod(values.at("--loss"));
        options.seconds = std::stod(values.at("--seconds"));
        options.delayer = QString::fromStdString(values.at("--delayer"));
        if (values.count("--burst-at"))
            options.burstAt = std::stod(values.at("--burst-at"));
        if (values.count("--burst-seconds"))
            options.burstSeconds = std::stod(values.at("--burst-seconds"));
        if (values.count("--burst-loss"))
            options.burstLoss = std::stod(values.at("--burst-loss"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return options;
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForStarted(10'000) && process.waitForFinished(10'000);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    std::fprintf(stderr, "failed: %s %s: %s\n", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
    return false;
}

QString probability(double p)
{
    return QString::number(p, 'f', 4);
}

// The same rule for IPv4 and IPv6: the peers may pair up over either loopback address.
bool bothFamilies(const QStringList& rule)
{
    return run(QStringLiteral("iptables"), rule) && run(QStringLiteral("ip6tables"), rule);
}

QStringList randomDrop(double loss)
{
    return {QStringLiteral("-i"),      QStringLiteral("lo"),     QStringLiteral("-m"),
            QStringLiteral("statistic"), QStringLiteral("--mode"), QStringLiteral("random"),
            QStringLiteral("--probability"), probability(loss), QStringLiteral("-j"),
            QStringLiteral("DROP")};
}

bool shapeLoopback(const Options& options)
{
    const QString lo = QStringLiteral("lo");
    // tbf drops everything at loopback's 64 KiB MTU; at 1500 it shapes.
    return run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), lo, QStringLiteral("up")}) &&
           run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), lo, QStringLiteral("mtu"),
                                      QStringLiteral("1500")}) &&
           run(QStringLiteral("tc"), {QStringLiteral("qdisc"), QStringLiteral("add"), QStringLiteral("dev"), lo,
                                      QStringLiteral("root"), QStringLiteral("tbf"), QStringLiteral("rate"),
                                      QStringLiteral("%1kbit").arg(options.rateKbit), QStringLiteral("burst"),
                                      QStringLiteral("8kb"), QStringLiteral("latency"), QStringLiteral("200ms")}) &&
           // Loss on input: a DROP on output would fail the sender's send() instead.
           (options.loss <= 0 ||
            bothFamilies(QStringList{QStringLiteral("-A"), QStringLiteral("INPUT")} + randomDrop(options.loss))) &&
           // Fails open (packets pass undelayed) should the delayer go away.
           bothFamilies({QStringLiteral("-A"), QStringLiteral("OUTPUT"), QStringLiteral("-o"), lo, QStringLiteral("-j"),
                         QStringLiteral("NFQUEUE"), QStringLiteral("--queue-num"), QString::number(kQueue),
                         QStringLiteral("--queue-bypass")});
}

bool setBurst(bool on, double loss)
{
    return bothFamilies((on ? QStringList{QStringLiteral("-I"), QStringLiteral("INPUT"), QStringLiteral("1")}
                            : QStringList{QStringLiteral("-D"), QStringLiteral("INPUT")}) +
                        randomDrop(loss));
}

// Moving pictures that cost what the encoder is given: flat 8×8 blocks of random grey, new
// every picture. High bitrates buy detail; at a low one the blocks blur, and x264 can always
// come down to the rate.
class NoisePictures {
public:
    NoisePictures() : y_(kWidth * kHeight), uv_(kWidth * kHeight / 4, 128) {}

    I420Frame next(int index)
    {
        for (int by = 0; by < kHeight; by += 8) {
            for (int bx = 0; bx < kWidth; bx += 8) {
                const auto value = static_cast<std::uint8_t>(random() & 0xff);
                for (int row = by; row < by + 8; ++row)
                    std::memset(&y_[static_cast<size_t>(row * kWidth + bx)], value, 8);
            }
        }
        return I420Frame{kWidth, kHeight, y_.data(), kWidth, uv_.data(), kWidth / 2, uv_.data(), kWidth / 2,
                         index * 1'000'000'000LL / kFramesPerSecond, {}};
    }

private:
    std::uint64_t random()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    std::vector<std::uint8_t> y_, uv_;
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

class SenderEvents final : public WebRTCClientDelegate {
public:
    explicit SenderEvents(test::VideoReceiver& receiver) : receiver_(receiver) {}
    void didChangeConnectionState(WebRTCClient&, PeerConnectionState) override {}
    void didGenerateCandidate(WebRTCClient&, const IceCandidate& candidate) override
    {
        receiver_.addCandidate(candidate.sdpMLineIndex, candidate.sdp);
    }
    void didReceiveData(WebRTCClient&, const QByteArray&, const std::optional<QString>&, const QString&) override {}
    void didOpenChannel(WebRTCClient&, const QString&) override {}
    void didReceiveRemoteVideoTrack(WebRTCClient&) override {}

private:
    test::VideoReceiver& receiver_;
};

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The longest time without a picture in [from, to).
double longestGapMs(const std::vector<Clock::time_point>& frames, Clock::time_point from, Clock::time_point to)
{
    double longest = 0;
    Clock::time_point previous = from;
    for (const auto& frame : frames) {
        if (frame < from)
            continue;
        if (frame >= to)
            break;
        longest = std::max(longest, msBetween(previous, frame));
        previous = frame;
    }
    return std::max(longest, msBetween(previous, to));
}

struct TargetAt {
    Clock::time_point at;
    int bps;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s --rate-kbit N --delay-ms D --loss P --seconds S --delayer PATH\n", argv[0]);
        return 2;
    }
    // Before any thread exists, so that every thread and child is in the new namespace.
    if (unshare(CLONE_NEWNET) != 0) {
        std::printf("skip: no network namespace of our own (%s)\n", std::strerror(errno));
        return 77;
    }
    QCoreApplication application(argc, argv);
    if (!shapeLoopback(*options))
        return 1;
    QProcess delayer;
    delayer.start(QStringLiteral("python3"),
                  {options->delayer, QStringLiteral("--queue"), QString::number(kQueue), QStringLiteral("--delay-ms"),
                   QString::number(options->delayMs), QStringLiteral("--seconds"),
                   QString::number(options->seconds + 120)});
    if (!delayer.waitForReadyRead(10'000) || !delayer.readLine().startsWith("ready")) {
        std::fprintf(stderr, "the delayer did not start: %s\n", delayer.readAllStandardError().constData());
        return 1;
    }

    auto created = WebRTCClient::create(ICEConfiguration{});
    if (!created) {
        std::fprintf(stderr, "%s\n", qPrintable(created.error().description));
        return 1;
    }
    std::unique_ptr<WebRTCClient> sender = std::move(created).value();
    WebRTCClient* senderPointer = sender.get();
    auto receiver = std::make_unique<test::VideoReceiver>([senderPointer](int line, const QString& candidate) {
        senderPointer->add(IceCandidate{candidate, line, std::nullopt});
    });
    auto events = std::make_shared<SenderEvents>(*receiver);
    sender->setDelegate(events);
    auto source = sender->addScreenVideoTrack(QStringLiteral("tovari-screen"), kCapBps);
    if (!source || !receiver->valid()) {
        std::fprintf(stderr, "no screen track or no receiver\n");
        return 1;
    }
    std::atomic<bool> failed{false};
    test::VideoReceiver* receiverPointer = receiver.get();
    sender->offer([senderPointer, receiverPointer, &failed](Result<SessionDescription> offer) {
        if (!offer) {
            failed = true;
            return;
        }
        receiverPointer->answer(offer->sdp, [senderPointer, &failed](const QString& answer) {
            if (answer.isEmpty()) {
                failed = true;
                return;
            }
            senderPointer->set(SessionDescription{SessionDescription::Type::answer, answer}, [&failed](Result<void> set) {
                if (!set)
                    failed = true;
            });
        });
    });

    std::atomic<bool> feeding{true};
    std::shared_ptr<VideoSource> pictures = *source;
    std::thread feeder([&feeding, pictures] {
        NoisePictures noise;
        const auto start = Clock::now();
        // Bounded by the flag and by count: at most an hour of pictures.
        for (int index = 0; feeding && index < kFramesPerSecond * 3600; ++index) {
            pictures->deliverFrame(noise.next(index));
            std::this_thread::sleep_until(start + index * 1'000'000us / kFramesPerSecond);
        }
    });

    // Timed from the first decoded picture: set-up time is not the controller's.
    std::optional<Clock::time_point> firstFrame;
    std::vector<TargetAt> targets;
    std::optional<Clock::time_point> burstStart, burstEnd;
    std::uint64_t bytesAtHalf = 0;
    const auto started = Clock::now();
    QTimer sampler;
    sampler.setInterval(100);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (!firstFrame) {
            const auto frames = receiver->frameTimes();
            if (!frames.empty())
                firstFrame = frames.front();
            else if (failed || now - started > 30s)
                application.exit(1);
            return;
        }
        const int target = sender->screenBitrate().value_or(0);
        targets.push_back({now, target});
        const double sinceFirst = msBetween(*firstFrame, now);
        if (targets.size() % 5 == 0)
            std::printf("target %.0f %d\n", sinceFirst, target);
        if (options->burstAt && !burstStart && sinceFirst >= *options->burstAt * 1000) {
            burstStart = Clock::now();
            setBurst(true, options->burstLoss);
        }
        if (burstStart && !burstEnd && msBetween(*burstStart, now) >= options->burstSeconds * 1000) {
            setBurst(false, options->burstLoss);
            burstEnd = Clock::now();
        }
        if (!bytesAtHalf && sinceFirst >= options->seconds * 500)
            bytesAtHalf = receiver->bytesReceived();
        if (sinceFirst >= options->seconds * 1000)
            application.exit(0);
    });
    sampler.start();
    const int exitCode = application.exec();
    sampler.stop();
    feeding = false;
    feeder.join();
    const auto ended = Clock::now();
    const std::uint64_t bytesAtEnd = receiver->bytesReceived();
    const auto frames = receiver->frameTimes();
    sender->close();
    sender.reset();
    receiver.reset();
    if (delayer.state() != QProcess::Running)
        std::printf("delayer ended early: %s\n", delayer.readAllStandardError().constData());
    delayer.kill();
    delayer.waitForFinished(5'000);
    if (exitCode != 0 || !firstFrame) {
        std::printf("result connected=0\n");
        return 1;
    }

    // The longest time the target stayed above 90 % of the link.
    const double linkBps = options->rateKbit * 1000.0;
    double aboveLinkMs = 0;
    std::optional<Clock::time_point> aboveSince;
    int minTarget = kCapBps * 2, maxTarget = 0;
    for (const TargetAt& sample : targets) {
        minTarget = std::min(minTarget, sample.bps);
        maxTarget = std::max(maxTarget, sample.bps);
        if (sample.bps > 0.9 * linkBps && !aboveSince)
            aboveSince = sample.at;
        if (sample.bps <= 0.9 * linkBps)
            aboveSince.reset();
        if (aboveSince)
            aboveLinkMs = std::max(aboveLinkMs, msBetween(*aboveSince, sample.at));
    }
    const auto half = *firstFrame + std::chrono::milliseconds(static_cast<int>(options->seconds * 500));
    const double secondHalfSeconds = msBetween(half, ended) / 1000;
    const auto lastFive = ended - 5s;
    const long framesLastFive = std::count_if(frames.begin(), frames.end(), [&](auto t) { return t >= lastFive; });
    std::printf("result connected=1 frames=%zu frames_last_5s=%ld longest_gap_ms=%.0f min_target=%d max_target=%d "
                "above_link_ms=%.0f delivered_kbps=%.0f",
                frames.size(), framesLastFive, longestGapMs(frames, *firstFrame + kSettling, ended), minTarget, maxTarget,
                aboveLinkMs, (bytesAtEnd - bytesAtHalf) * 8 / 1000.0 / secondHalfSeconds);
    if (burstStart && burstEnd) {
        double before = 0;
        int counted = 0;
        for (const TargetAt& sample : targets) {
            if (sample.at < *burstStart && sample.at >= *burstStart - 3s) {
                before += sample.bps;
                ++counted;
            }
        }
        before = counted ? before / counted : 0;
        // The reports of the burst arrive after it: climbing back starts from the lowest
        // target of the seconds after it.
        auto lowest = targets.end();
        for (auto sample = targets.begin(); sample != targets.end(); ++sample)
            if (sample->at >= *burstStart && sample->at < *burstEnd + 5s && (lowest == targets.end() || sample->bps < lowest->bps))
                lowest = sample;
        std::optional<double> recoveredMs;
        for (auto sample = lowest; sample != targets.end(); ++sample)
            if (sample->bps >= 0.9 * before) {
                recoveredMs = msBetween(*burstEnd, sample->at);
                break;
            }
        std::printf(" freeze_after_loss_ms=%.0f recover_s=%.1f",
                    longestGapMs(frames, *burstStart, std::min(ended, *burstEnd + 5s)),
                    recoveredMs ? *recoveredMs / 1000 : -1.0);
    }
    std::printf("\n");
    return 0;
}
