// The watcher on the real X clipboard, xclip playing the other application. Checks that
// something is *not* reported call poll() themselves once the change has reached us, so they
// do not depend on when the timer ticks.
#include "ClipboardWatcher.h"
#include "tovari/Platform.h"

#include "DisplayInputLock.h"
#include "OtherApplication.h"
#include "EventLoop.h"
#include "Printers.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tovari {
namespace {

using namespace std::chrono_literals;

using test::OtherApplication;

class ClipboardWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::haveDisplay());
        ASSERT_TRUE(lock_.acquire());
        pasteboard = platform::openPasteboard();
        watcher = std::make_unique<ClipboardWatcher>(pasteboard);
        watcher->onLocalChange = [this](const QString& text) { reported.append(text); };
    }

    // Another application copies; returns once our change counter has moved and the new
    // contents are what the clipboard holds (a change counted may still be the exit of an
    // earlier owner).
    void copyElsewhere(const QByteArray& data, const QString& mimeType = QStringLiteral("UTF8_STRING"))
    {
        const std::int64_t before = pasteboard->changeCount();
        const bool isText = mimeType == QLatin1String("UTF8_STRING");
        const auto arrived = [&] {
            if (isText)
                return pasteboard->string() == QString::fromUtf8(data);
            const QMimeData* contents = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
            return contents && contents->hasFormat(mimeType);
        };
        other.copy(data, mimeType);
        ASSERT_TRUE(test::waitUntil([&] { return pasteboard->changeCount() != before && arrived(); }, 10s))
            << "the copy never reached us";
    }

    test::DisplayInputLock lock_;  // first: held until everything below is gone
    OtherApplication other;
    std::shared_ptr<Pasteboard> pasteboard;
    std::unique_ptr<ClipboardWatcher> watcher;
    QStringList reported;
};

TEST_F(ClipboardWatcherTest, ReportsDifferentTextsCopiedAfterStartOnly)
{
    copyElsewhere("copied before start");
    watcher->start();
    watcher->poll();
    EXPECT_TRUE(reported.isEmpty()) << "the snapshot at start is not sent";

    copyElsewhere("a new text");
    EXPECT_TRUE(test::waitUntil([&] { return !reported.isEmpty(); }, 5s)) << "the timer did not report it";
    EXPECT_EQ(reported, QStringList{QStringLiteral("a new text")});

    copyElsewhere("a new text");  // the same text again: the counter moves, nothing to send
    watcher->poll();
    EXPECT_EQ(reported, QStringList{QStringLiteral("a new text")});

    // Stopped: changes are no longer looked at, and the callback is gone.
    watcher->stop();
    EXPECT_FALSE(watcher->onLocalChange);
    copyElsewhere("after stop");
    test::runEventLoopFor(1500ms);
    EXPECT_EQ(reported, QStringList{QStringLiteral("a new text")});
}

TEST_F(ClipboardWatcherTest, AnImageIsNotSentAndLeavesTheLastText)
{
    watcher->start();
    copyElsewhere("words");
    watcher->poll();
    ASSERT_EQ(reported, QStringList{QStringLiteral("words")});

    copyElsewhere(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), QStringLiteral("image/png"));
    watcher->poll();
    EXPECT_EQ(watcher->lastText(), QStringLiteral("words"));

    copyElsewhere("words");  // the earlier text again after the image
    watcher->poll();
    EXPECT_EQ(reported, QStringList{QStringLiteral("words")});
}

TEST_F(ClipboardWatcherTest, ApplyWritesOnceAndIsNotEchoed)
{
    // Another application copied just before the remote text arrives: X refuses the selection
    // to a request stamped before that copy, which Qt does while the copy's event is queued.
    copyElsewhere("the other application's text");
    watcher->start();
    const QString remote = QStringLiteral("from the tablet — ✓");
    watcher->apply(remote);
    EXPECT_TRUE(test::waitUntil([&] { return QString::fromUtf8(other.paste()) == remote; }, 5s))
        << "the remote text never reached the clipboard";
    const std::int64_t afterWrite = pasteboard->changeCount();

    watcher->apply(remote);
    test::runEventLoopFor(1600ms);  // two ticks and more
    EXPECT_EQ(pasteboard->changeCount(), afterWrite) << "written again";
    EXPECT_TRUE(reported.isEmpty()) << "our own write came back as a local change";
    EXPECT_EQ(QString::fromUtf8(other.paste()), remote);

    // A different remote text is written, and still not echoed.
    watcher->apply(QStringLiteral("second"));
    EXPECT_TRUE(test::waitUntil([&] { return other.paste() == "second"; }, 5s));
    watcher->poll();
    test::runEventLoopFor(800ms);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(ClipboardWatcherTest, CanonicallyEquivalentTextsAreEqual)
{
    const QString composed = QStringLiteral("caf\u00e9 na\u00efve");
    const QString decomposed = QStringLiteral("cafe\u0301 nai\u0308ve");
    ASSERT_NE(composed, decomposed);

    watcher->start();
    copyElsewhere(composed.toUtf8());
    watcher->poll();
    ASSERT_EQ(reported, QStringList{composed});

    copyElsewhere(decomposed.toUtf8());
    watcher->poll();
    EXPECT_EQ(reported, QStringList{composed}) << "the decomposed spelling counted as new";

    // Received in the other spelling: not written, so the other application still owns the
    // clipboard. (The change counter is no witness here: the earlier owner's exit may still
    // be arriving as a change.)
    watcher->apply(decomposed);
    test::runEventLoopFor(300ms);
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard()) << "written";
    EXPECT_EQ(other.paste(), decomposed.toUtf8());
}

}  // namespace
}  // namespace tovari
