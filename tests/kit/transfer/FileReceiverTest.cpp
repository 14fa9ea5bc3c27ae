/*
 * Tests the receiver that rebuilds a file from a begin control, binary chunks and an end control.
 * A script is a list of messages, text for controls and bytes for chunks, which play() feeds to
 * handle() in order. Recorder turns each onProgress, onComplete and onError callback into one
 * line, so a whole script is checked as its list of events. Each script runs on a fresh receiver,
 * which must not be receiving once the script ends.
 */
#include "tovari/FileReceiver.h"
#include "tovari/FileTransfer.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <variant>

namespace tovari {
namespace {

// One message of the file channel as the controller routes it.
using Message = std::variant<QString, QByteArray>;

// Text is always routed to the control handler, whether or not it is valid JSON.
Message text(const char* json)
{
    return QString::fromUtf8(json);
}

// The fill byte does not matter to these scripts; only the count does.
Message bytes(qsizetype size, char fill = 'x')
{
    return QByteArray(size, fill);
}

// Every callback of the receiver as one readable line, in order; completed files kept whole.
struct Recorder {
    // The callbacks capture this, so the Recorder must stay alive for as long as the receiver can
    // fire them; both tests declare it right after the receiver.
    explicit Recorder(FileReceiver& receiver)
    {
        receiver.onProgress = [this](std::int64_t received, std::int64_t expected, const QString& name) {
            events.append(QStringLiteral("progress %1/%2 %3").arg(received).arg(expected).arg(name));
        };
        receiver.onComplete = [this](const QString& name, const QByteArray& data) {
            events.append(QStringLiteral("complete %1 %2").arg(name).arg(data.size()));
            files.push_back(data);
        };
        receiver.onError = [this](const QString& message) { events.append(QStringLiteral("error ") + message); };
    }
    QStringList events;
    std::vector<QByteArray> files;
};

// std::visit picks handle(QString) or handle(QByteArray) from the variant alternative that is
// held.
void play(FileReceiver& receiver, const std::vector<Message>& messages)
{
    for (const Message& message : messages)
        std::visit([&](const auto& payload) { receiver.handle(payload); }, message);
}

TEST(FileReceiver, FollowsTheWireThroughEachScript)
{
    // Traced example: 40000 bytes arrive as 16384 + 16384 + 7232, so progress is reported after
    // each chunk at 16384, 32768 and 40000. A begin without a name or size reports the name "file"
    // and an expected size of 0. A size of 104857600 is accepted, but 104857601 or any negative
    // size is refused as too large. When the received count differs from the announced size in
    // either direction, end reports the count as incomplete instead of handing the file over.
    // Unknown kinds, undecodable text, and chunks or end messages outside a transfer produce no
    // events.
    const struct {
        const char* name;
        std::vector<Message> messages;
        QStringList expected;
    } cases[] = {
        {"40000 bytes in three chunks",
         {text(R"({"kind":"begin","name":"a.bin","size":40000})"), bytes(16384), bytes(16384), bytes(7232),
          text(R"({"kind":"end"})")},
         {"progress 16384/40000 a.bin", "progress 32768/40000 a.bin", "progress 40000/40000 a.bin",
          "complete a.bin 40000"}},
        {"empty file", {text(R"({"kind":"begin","name":"e.txt","size":0})"), text(R"({"kind":"end"})")},
         {"complete e.txt 0"}},
        {"begin without name and size",
         {text(R"({"kind":"begin"})"), bytes(3), text(R"({"kind":"end"})")},
         {"progress 3/0 file", "complete file 3"}},
        {"name handed over unchanged",
         {text(R"({"kind":"begin","name":"../../etc/passwd","size":1})"), bytes(1), text(R"({"kind":"end"})")},
         {"progress 1/1 ../../etc/passwd", "complete ../../etc/passwd 1"}},
        {"the largest size is accepted (and an end without its bytes is short of it)",
         {text(R"({"kind":"begin","name":"big","size":104857600})"), text(R"({"kind":"end"})")},
         {"error incomplete (0 of 104857600 bytes)"}},
        {"a file that lost its last chunk is not handed over",
         {text(R"({"kind":"begin","name":"a","size":5})"), bytes(3), text(R"({"kind":"end"})")},
         {"progress 3/5 a", "error incomplete (3 of 5 bytes)"}},
        {"more bytes than announced is not handed over either",
         {text(R"({"kind":"begin","name":"a","size":2})"), bytes(3), text(R"({"kind":"end"})")},
         {"progress 3/2 a", "error incomplete (3 of 2 bytes)"}},
        {"too large: refused, nothing started",
         {text(R"({"kind":"begin","name":"big","size":104857601})"), bytes(5), text(R"({"kind":"end"})")},
         {"error file too large (104857601 bytes)"}},
        {"negative: refused with its sign",
         {text(R"({"kind":"begin","name":"neg","size":-1})"), bytes(5), text(R"({"kind":"end"})")},
         {"error file too large (-1 bytes)"}},
        {"a refused begin leaves the file in progress alone",
         {text(R"({"kind":"begin","name":"a","size":3})"), bytes(2), text(R"({"kind":"begin","name":"b","size":-7})"),
          bytes(1), text(R"({"kind":"end"})")},
         {"progress 2/3 a", "error file too large (-7 bytes)", "progress 3/3 a", "complete a 3"}},
        {"a second begin starts over",
         {text(R"({"kind":"begin","name":"a","size":5})"), bytes(2), text(R"({"kind":"begin","name":"b","size":1})"),
          bytes(1), text(R"({"kind":"end"})")},
         {"progress 2/5 a", "progress 1/1 b", "complete b 1"}},
        {"chunks and end outside a transfer", {bytes(4), text(R"({"kind":"end"})"), bytes(1)}, {}},
        {"end twice hands the file over once",
         {text(R"({"kind":"begin","name":"a","size":0})"), text(R"({"kind":"end"})"), text(R"({"kind":"end"})")},
         {"complete a 0"}},
        {"undecodable and unknown control messages are ignored",
         {text(R"({"kind":"begin","name":"a","size":1})"), text("{"), text(R"({"kind":"begin","size":"9"})"),
          text(R"({"kind":"abort"})"), bytes(1), text(R"({"kind":"end"})")},
         {"progress 1/1 a", "complete a 1"}},
    };
    for (const auto& c : cases) {
        FileReceiver receiver;
        Recorder recorder(receiver);
        play(receiver, c.messages);
        EXPECT_EQ(recorder.events, c.expected) << c.name;
        // This holds after a completion, a refusal and an incomplete end alike.
        EXPECT_FALSE(receiver.isReceiving()) << c.name;
    }
}

TEST(FileReceiver, HandsOverTheBytesInOrder)
{
    FileReceiver receiver;
    Recorder recorder(receiver);
    // The mixed pattern makes the bytes at the same offset in different chunks differ, so a
    // reordered or repeated chunk would change the result.
    QByteArray file(40000, '\0');
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 7 + i / 256);
    play(receiver, {text(R"({"kind":"begin","name":"a.bin","size":40000})"), file.left(16384), file.mid(16384, 16384),
                    file.mid(32768), text(R"({"kind":"end"})")});
    ASSERT_EQ(recorder.files.size(), 1u);
    EXPECT_EQ(recorder.files[0], file);
}

TEST(FileReceiver, CancelDropsTheFileSilently)
{
    FileReceiver receiver;
    Recorder recorder(receiver);
    play(receiver, {text(R"({"kind":"begin","name":"a","size":4})"), bytes(2)});
    // Cancel reports no event, and the receiver then ignores the leftover bytes and the end until
    // a new begin arrives.
    receiver.cancel();
    EXPECT_FALSE(receiver.isReceiving());
    play(receiver, {bytes(2), text(R"({"kind":"end"})"), text(R"({"kind":"begin","name":"b","size":1})"), bytes(1),
                    text(R"({"kind":"end"})")});
    EXPECT_EQ(recorder.events, (QStringList{"progress 2/4 a", "progress 1/1 b", "complete b 1"}));
}

TEST(FileReceiver, OverflowDropsTheFileOnceAndIgnoresItsEnd)
{
    FileReceiver receiver;
    Recorder recorder(receiver);
    // The announced size of 10 does not cap how much is taken in; only FileTransfer::maxBytes
    // does, as the progress lines beyond 10 show.
    receiver.handle(QStringLiteral(R"({"kind":"begin","name":"a","size":10})"));
    receiver.handle(QByteArray(FileTransfer::maxBytes - 1, 'a'));
    receiver.handle(QByteArray(1, 'b'));  // exactly the limit: still fine
    EXPECT_TRUE(receiver.isReceiving());
    // One byte past the limit reports the error once and drops what was gathered; the later byte
    // and end then produce nothing, and no file is handed over.
    receiver.handle(QByteArray(1, 'c'));  // 104857601 bytes
    EXPECT_FALSE(receiver.isReceiving());
    receiver.handle(QByteArray(1, 'd'));
    receiver.handle(QStringLiteral(R"({"kind":"end"})"));
    const QStringList expected{"progress 104857599/10 a", "progress 104857600/10 a",
                               "error incoming file exceeded size limit"};
    EXPECT_EQ(recorder.events, expected);
    EXPECT_TRUE(recorder.files.empty());

    // The next file is received normally.
    recorder.events.clear();
    // After an overflow, a new begin starts a transfer as usual.
    receiver.handle(QStringLiteral(R"({"kind":"begin","name":"next","size":2})"));
    receiver.handle(QByteArray("ok"));
    receiver.handle(QStringLiteral(R"({"kind":"end"})"));
    EXPECT_EQ(recorder.events, (QStringList{"progress 2/2 next", "complete next 2"}));
}

}  // namespace
}  // namespace tovari
