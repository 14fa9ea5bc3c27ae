// The sender against a scripted channel at the edge: what it puts on the channel, when it
// pauses and resumes, and on which thread it works.
#include "tovari/FileSender.h"
#include "tovari/FileTransfer.h"

#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace tovari {
namespace {

// What the channel was given, plus the thread of every call the sender made.
class ScriptedChannel {
public:
    struct Sent {
        QByteArray data;
        bool isBinary;
    };

    FileSender::SendData sendData()
    {
        return [this](const QByteArray& data, bool isBinary) {
            std::lock_guard lock(mutex_);
            noteThread();
            if (refusals_ > 0) {
                --refusals_;
                return false;
            }
            sent_.push_back({data, isBinary});
            if (isBinary && growsWithSends_)
                buffered_ += static_cast<std::uint64_t>(data.size());
            return true;
        };
    }
    FileSender::BufferedAmount bufferedAmount()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            noteThread();
            return buffered_;
        };
    }

    void setBuffered(std::uint64_t amount)
    {
        std::lock_guard lock(mutex_);
        buffered_ = amount;
    }
    // Each binary message adds to the buffered amount, as on a channel that never drains.
    void growWithSends()
    {
        std::lock_guard lock(mutex_);
        growsWithSends_ = true;
    }
    void refuseNext(int count)
    {
        std::lock_guard lock(mutex_);
        refusals_ = count;
    }
    std::vector<Sent> sent()
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<QByteArray> chunks()
    {
        std::vector<QByteArray> binary;
        for (const Sent& message : sent())
            if (message.isBinary)
                binary.push_back(message.data);
        return binary;
    }
    std::set<std::thread::id> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    void noteThread() { threads_.insert(std::this_thread::get_id()); }

private:
    std::mutex mutex_;
    std::vector<Sent> sent_;
    std::uint64_t buffered_ = 0;
    bool growsWithSends_ = false;
    int refusals_ = 0;
    std::set<std::thread::id> threads_;
};

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return bytes;
}

nlohmann::json control(const ScriptedChannel::Sent& message)
{
    EXPECT_FALSE(message.isBinary);
    return nlohmann::json::parse(message.data.toStdString(), nullptr, false);
}

QByteArray joined(const std::vector<QByteArray>& chunks)
{
    QByteArray all;
    for (const QByteArray& chunk : chunks)
        all += chunk;
    return all;
}

class FileSenderTest : public ::testing::Test {
protected:
    FileSenderTest()
    {
        sender.onProgress = [this](std::int64_t done, std::int64_t total) {
            std::lock_guard lock(mutex);
            channel.noteThread();
            progress.emplace_back(done, total);
        };
        sender.onComplete = [this] {
            std::lock_guard lock(mutex);
            channel.noteThread();
            ++completions;
        };
    }

    // The sender's answer, which comes once everything asked of it before has run.
    bool isSending()
    {
        auto answer = std::make_shared<std::promise<bool>>();
        auto future = answer->get_future();
        sender.isSending([answer](bool sending) { answer->set_value(sending); });
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the sender did not answer";
            return false;
        }
        return future.get();
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> progressSeen()
    {
        std::lock_guard lock(mutex);
        return progress;
    }
    int completionsSeen()
    {
        std::lock_guard lock(mutex);
        return completions;
    }

    ScriptedChannel channel;
    FileSender sender{channel.sendData(), channel.bufferedAmount()};
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    int completions = 0;
};

// isSending() answers once everything enqueued before it has run.

TEST_F(FileSenderTest, SendsBeginChunksEndAndCompletesOnItsOwnQueue)
{
    const QByteArray file = patterned(40000);
    sender.send(file, QStringLiteral("a.bin"));
    EXPECT_FALSE(isSending());

    const auto sent = channel.sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(control(sent.front()), nlohmann::json::parse(R"({"kind":"begin","name":"a.bin","size":40000})"));
    const std::vector<QByteArray> expectedChunks{file.left(16384), file.mid(16384, 16384), file.mid(32768)};
    EXPECT_EQ(channel.chunks(), expectedChunks);
    EXPECT_EQ(control(sent.back()), nlohmann::json::parse(R"({"kind":"end"})"));
    const std::vector<std::pair<std::int64_t, std::int64_t>> expectedProgress{{16384, 40000}, {32768, 40000}, {40000, 40000}};
    EXPECT_EQ(progressSeen(), expectedProgress);
    EXPECT_EQ(completionsSeen(), 1);

    // One thread for the channel operations and the callbacks, and not this one: the sender's
    // queue, named after its purpose.
    const auto threads = channel.threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    std::string threadName;
    sender.onComplete = [&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
    };
    sender.send(QByteArray(), QStringLiteral("e"));
    EXPECT_FALSE(isSending());
    EXPECT_EQ(threadName, "file-sender");
}

TEST_F(FileSenderTest, EmptyFileIsBeginAndEndOnly)
{
    sender.send(QByteArray(), QStringLiteral("empty.txt"));
    EXPECT_FALSE(isSending());
    const auto sent = channel.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(control(sent[0]), nlohmann::json::parse(R"({"kind":"begin","name":"empty.txt","size":0})"));
    EXPECT_EQ(control(sent[1]), nlohmann::json::parse(R"({"kind":"end"})"));
    EXPECT_TRUE(progressSeen().empty());
    EXPECT_EQ(completionsSeen(), 1);
}

TEST_F(FileSenderTest, PausesAtTheHighWaterMarkUntilResumedWithRoom)
{
    const QByteArray file = patterned(40000);
    channel.setBuffered(FileTransfer::highWaterMark);
    sender.send(file, QStringLiteral("a.bin"));
    EXPECT_TRUE(isSending());
    EXPECT_EQ(channel.sent().size(), 1u) << "only the begin message";

    sender.resume();  // still full
    EXPECT_TRUE(isSending());
    EXPECT_EQ(channel.sent().size(), 1u);

    // A second file while the first is under way is dropped without notice.
    sender.send(patterned(10), QStringLiteral("second.bin"));
    EXPECT_EQ(channel.sent().size(), 1u);

    channel.setBuffered(FileTransfer::highWaterMark - 1);
    sender.resume();
    EXPECT_FALSE(isSending());
    EXPECT_EQ(joined(channel.chunks()), file);
    EXPECT_EQ(completionsSeen(), 1);

    // Idle: resume does nothing, and the dropped file never shows up.
    sender.resume();
    EXPECT_FALSE(isSending());
    const auto sent = channel.sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(control(sent.back()), nlohmann::json::parse(R"({"kind":"end"})"));
}

TEST_F(FileSenderTest, StopsFillingTheChannelAtTheMark)
{
    // Over two megabytes into a channel that never drains by itself.
    const QByteArray file = patterned(2 * 1048576 + 100);
    channel.growWithSends();
    sender.send(file, QStringLiteral("big.bin"));
    EXPECT_TRUE(isSending());
    // 64 chunks reach the mark exactly; the 65th waits.
    EXPECT_EQ(joined(channel.chunks()), file.left(static_cast<qsizetype>(FileTransfer::highWaterMark)));

    for (int drains = 0; drains < 4 && isSending(); ++drains) {
        channel.setBuffered(0);
        sender.resume();
    }
    EXPECT_FALSE(isSending());
    EXPECT_EQ(joined(channel.chunks()), file);
    EXPECT_EQ(completionsSeen(), 1);
}

// The peer went away mid-file: the rest never goes out, and the next file is sent whole.
TEST_F(FileSenderTest, CancelEndsTheTransferAndTheNextFileStartsAfresh)
{
    const QByteArray file = patterned(40000);
    channel.setBuffered(FileTransfer::highWaterMark);
    sender.send(file, QStringLiteral("a.bin"));
    EXPECT_TRUE(isSending());
    sender.cancel();
    EXPECT_FALSE(isSending());
    channel.setBuffered(0);
    sender.resume();
    EXPECT_EQ(channel.sent().size(), 1u) << "nothing after the begin of the cancelled file";

    const QByteArray next = patterned(10);
    sender.send(next, QStringLiteral("b.bin"));
    EXPECT_FALSE(isSending());
    const auto sent = channel.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(control(sent[1]), nlohmann::json::parse(R"({"kind":"begin","name":"b.bin","size":10})"));
    EXPECT_EQ(channel.chunks(), std::vector<QByteArray>{next});
    EXPECT_EQ(completionsSeen(), 1);
}

TEST_F(FileSenderTest, RetriesARefusedChunkOnResume)
{
    const QByteArray file = patterned(40000);
    channel.refuseNext(2);  // the begin message (its failure goes unnoticed) and the first chunk
    sender.send(file, QStringLiteral("a.bin"));
    EXPECT_TRUE(isSending());
    EXPECT_TRUE(channel.sent().empty());
    EXPECT_TRUE(progressSeen().empty());

    sender.resume();
    EXPECT_FALSE(isSending());
    EXPECT_EQ(joined(channel.chunks()), file) << "nothing skipped or sent twice";
    const std::vector<std::pair<std::int64_t, std::int64_t>> expectedProgress{{16384, 40000}, {32768, 40000}, {40000, 40000}};
    EXPECT_EQ(progressSeen(), expectedProgress);
    EXPECT_EQ(completionsSeen(), 1);
}

}  // namespace
}  // namespace tovari
