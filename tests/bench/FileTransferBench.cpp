// File transfer benchmark. Prints one line per figure: BENCH <name> <value> <unit>.
//   file_transfer_mb_s: 100 MiB through FileSender (paced at its high-water mark) between two
//     peer connections in this process, from send() to the last byte received;
//   file_transfer_mb_s_yardstick: the same bytes in the same chunks put straight on the same
//     channel without pacing, in the same run;
//   file_transfer_peak_buffered_bytes: the largest buffered amount the channel reported while
//     FileSender was sending.
#include "tovari/FileSender.h"
#include "tovari/FileTransfer.h"
#include "tovari/WebRTCClient.h"

#include "DirectPeers.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace tovari;
using Clock = std::chrono::steady_clock;

namespace {

const QString kLabel = QString::fromLatin1(FileTransfer::channelLabel);
constexpr std::uint64_t kTotal = FileTransfer::maxBytes;

double megabytesPerSecond(Clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(kTotal) / 1e6 / seconds;
}

// The bytes in FileSender's chunks, each put on the channel as soon as it takes it.
bool sendUnpaced(WebRTCClient& sender, const QByteArray& file)
{
    for (std::uint64_t offset = 0; offset < kTotal; offset += FileTransfer::chunkSize) {
        const QByteArray chunk = file.mid(static_cast<qsizetype>(offset), static_cast<qsizetype>(FileTransfer::chunkSize));
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (!sender.send(chunk, true, kLabel)) {
            if (Clock::now() > giveUp)
                return false;
            std::this_thread::yield();
        }
    }
    return true;
}

int run()
{
    const auto hostClient = test::makeClient(ICEConfiguration{});
    const auto remoteClient = test::makeClient(ICEConfiguration{});
    WebRTCClient& host = *hostClient;
    WebRTCClient& remote = *remoteClient;
    auto hostEvents = std::make_shared<test::CountingPeer>();
    auto remoteEvents = std::make_shared<test::CountingPeer>();
    hostEvents->pacedLabel = kLabel;
    test::connectOverChannel(host, hostEvents, remote, remoteEvents, kLabel);
    if (!hostEvents->waitFor([&] { return hostEvents->opened > 0; }, std::chrono::seconds(20))
        || !remoteEvents->waitFor([&] { return remoteEvents->opened > 0; }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "data channel did not open\n");
        return 1;
    }

    QByteArray file(static_cast<qsizetype>(kTotal), '\0');
    std::uint32_t state = 1;
    for (char& byte : file) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }

    // Yardstick first: unpaced, straight on the channel.
    auto start = Clock::now();
    if (!sendUnpaced(host, file)) {
        std::fprintf(stderr, "unpaced send refused for 30 s\n");
        return 1;
    }
    if (!remoteEvents->waitFor([&] { return remoteEvents->bytes >= kTotal; }, std::chrono::seconds(300))) {
        std::fprintf(stderr, "unpaced bytes did not arrive\n");
        return 1;
    }
    const double yardstick = megabytesPerSecond(start);

    {
        std::lock_guard lock(remoteEvents->mutex);
        remoteEvents->bytes = 0;
        remoteEvents->texts = 0;
    }
    hostEvents->pacing.peak = 0;
    FileSender sender([&](const QByteArray& data, bool isBinary) { return host.send(data, isBinary, kLabel); },
                      [&] { return host.bufferedAmount(kLabel); });
    hostEvents->pacing.sender = &sender;
    start = Clock::now();
    sender.send(file, QStringLiteral("bench.bin"));
    // Done when the end message, after every chunk, has arrived.
    const bool arrived = remoteEvents->waitFor(
        [&] { return remoteEvents->bytes >= kTotal && remoteEvents->texts >= 2; }, std::chrono::seconds(300));
    const double paced = megabytesPerSecond(start);
    hostEvents->pacing.sender = nullptr;
    host.close();
    remote.close();
    if (!arrived) {
        std::fprintf(stderr, "the file did not arrive\n");
        return 1;
    }
    std::printf("BENCH file_transfer_mb_s %.1f MB/s\n", paced);
    std::printf("BENCH file_transfer_mb_s_yardstick %.1f MB/s\n", yardstick);
    std::printf("BENCH file_transfer_peak_buffered_bytes %llu bytes\n",
                static_cast<unsigned long long>(hostEvents->pacing.peak.load()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return run();
}
