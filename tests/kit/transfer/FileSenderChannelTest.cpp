// The sender driving a real data channel between two peer connections in this process, the
// receiver reassembling on the other side.
#include "tovari/FileReceiver.h"
#include "tovari/FileSender.h"
#include "tovari/FileTransfer.h"

#include "DirectPeers.h"
#include "PeerPair.h"
#include "SanitizedBuild.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <condition_variable>
#include <mutex>

namespace tovari {
namespace {

using test::PeerPair;
using test::RecordingDelegate;

const QString kLabel = QString::fromLatin1(FileTransfer::channelLabel);

QByteArray sha256(const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

// Host side: the file channel's buffered-amount changes pace the sender, as the controller does.
class SendingEvents final : public RecordingDelegate {
public:
    void didChangeBufferedAmount(WebRTCClient& client, std::uint64_t amount, const QString& label) override
    {
        if (label == kLabel)
            pacing.bufferedAmountChanged(amount);
        RecordingDelegate::didChangeBufferedAmount(client, amount, label);
    }

    test::SenderPacing pacing;
};

// Remote side: the file channel's messages go through a receiver as they arrive.
class ReceivingEvents final : public RecordingDelegate {
public:
    ReceivingEvents()
    {
        receiver.onComplete = [this](const QString& name, const QByteArray& data) {
            receivedName = name;
            received = data;
            complete = true;
        };
        receiver.onError = [this](const QString& message) { errors.append(message); };
    }

    void didReceiveData(WebRTCClient& client, const QByteArray& data, const std::optional<QString>& text,
                        const QString& label) override
    {
        if (label != kLabel) {
            RecordingDelegate::didReceiveData(client, data, text, label);
            return;
        }
        {
            std::lock_guard lock(mutex);
            bytesSeen += data.size();
            if (text)
                receiver.handle(*text);
            else
                receiver.handle(data);
        }
        changed.notify_all();
    }

    bool waitComplete(std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return complete; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    FileReceiver receiver;  // guarded by mutex, like everything below
    bool complete = false;
    qsizetype bytesSeen = 0;  // every message of the channel, for the failure report
    QString receivedName;
    QByteArray received;
    QStringList errors;
};

// Under ThreadSanitizer the association crawls (tens of kB/s: the uninstrumented DTLS and SCTP
// threads fall behind and their retransmission timers back off). There a file a few times the
// high-water mark, which still pauses and resumes the sender, is enough for the race checks; the
// full volume is left to the other builds.
constexpr qsizetype kFileBytes = test::kThreadSanitizedBuild ? 3 << 20 : static_cast<qsizetype>(FileTransfer::maxBytes);

TEST(FileSenderChannel, HundredMebibytesArriveIntactWithinTheMark)
{
    auto sending = std::make_shared<SendingEvents>();
    auto receiving = std::make_shared<ReceivingEvents>();
    PeerPair pair({.hostEvents = sending, .remoteEvents = receiving});

    pair.negotiate({kLabel});
    ASSERT_TRUE(pair.waitConnected());
    ASSERT_TRUE(sending->waitFor([](const RecordingDelegate& e) { return !e.opened.empty(); }));
    ASSERT_TRUE(receiving->waitFor([](const RecordingDelegate& e) { return !e.opened.empty(); }));

    // Also measured right after each message, from the sender's side.
    std::atomic<std::uint64_t> peakAfterSend{0};
    WebRTCClient& host = pair.host();
    FileSender sender(
        [&](const QByteArray& data, bool isBinary) {
            const bool queued = host.send(data, isBinary, kLabel);
            peakAfterSend = std::max(peakAfterSend.load(), host.bufferedAmount(kLabel));
            return queued;
        },
        [&] { return host.bufferedAmount(kLabel); });
    std::atomic<int> completions{0};
    sender.onComplete = [&] { ++completions; };
    sending->pacing.sender = &sender;

    QByteArray file(kFileBytes, '\0');
    std::uint32_t state = 12345;
    for (char& byte : file) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    const QByteArray expectedDigest = sha256(file);
    sender.send(file, QStringLiteral("big.bin"));

    const bool arrived = receiving->waitComplete(std::chrono::seconds(300));
    sending->pacing.sender = nullptr;
    pair.closeHost();
    pair.closeRemote();
    std::lock_guard lock(receiving->mutex);
    ASSERT_TRUE(arrived) << "the file did not arrive in time: " << receiving->bytesSeen << " bytes of messages came";
    EXPECT_TRUE(receiving->errors.isEmpty()) << receiving->errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(receiving->receivedName, QStringLiteral("big.bin"));
    EXPECT_EQ(receiving->received.size(), file.size());
    EXPECT_EQ(sha256(receiving->received), expectedDigest);
    std::promise<bool> sendingAnswer;
    sender.isSending([&](bool busy) { sendingAnswer.set_value(busy); });
    auto sendingNow = sendingAnswer.get_future();
    ASSERT_EQ(sendingNow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(sendingNow.get());
    EXPECT_EQ(completions.load(), 1);
    const std::uint64_t limit = FileTransfer::highWaterMark + static_cast<std::uint64_t>(FileTransfer::chunkSize);
    EXPECT_LE(sending->pacing.peak.load(), limit) << "reported by the channel";
    EXPECT_LE(peakAfterSend.load(), limit) << "read after each send";
}

}  // namespace
}  // namespace tovari
