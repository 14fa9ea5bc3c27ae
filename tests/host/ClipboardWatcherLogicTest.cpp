// The watcher's rules against a pasteboard with a counter at the platform edge: which texts
// count as new, and its timer's lifecycle. The real X clipboard is in ClipboardWatcherTest.
#include "ClipboardWatcher.h"

#include "CountingPasteboard.h"
#include "EventLoop.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace tovari {
namespace {

using namespace std::chrono_literals;

using test::CountingPasteboard;

// Starts the watcher while the pasteboard holds `initial`, so that text becomes the snapshot and
// is not reported; every later report is appended to `reported`.
struct Watched {
    explicit Watched(std::optional<QString> initial)
    {
        pasteboard->text = std::move(initial);
        watcher.onLocalChange = [this](const QString& text) { reported.append(text); };
        watcher.start();
    }
    // Declared before the watcher, which is built from it; members are initialized in declaration
    // order.
    std::shared_ptr<CountingPasteboard> pasteboard = std::make_shared<CountingPasteboard>();
    ClipboardWatcher watcher{pasteboard};
    QStringList reported;
};

TEST(ClipboardWatcherRules, NewMeansNotCanonicallyEquivalentToTheLastText)
{
    // Canonically equivalent pairs (composed and decomposed forms, reordered combining marks, a
    // Hangul syllable and its jamo) count as the same text. Compatibility-only, case and newline
    // differences count as new.
    const struct {
        const char* why;
        QString last;
        QString copied;
        bool reported;
    } cases[] = {
        {"different text", QStringLiteral("a"), QStringLiteral("b"), true},
        {"same text", QStringLiteral("same"), QStringLiteral("same"), false},
        {"precomposed after decomposed", QStringLiteral("e\u0301"), QStringLiteral("\u00e9"), false},
        {"decomposed after precomposed", QStringLiteral("\u00e9"), QStringLiteral("e\u0301"), false},
        {"combining marks in another order", QStringLiteral("q\u0307\u0323"), QStringLiteral("q\u0323\u0307"), false},
        {"Hangul syllable and its jamo", QStringLiteral("\uD55C"), QStringLiteral("\u1112\u1161\u11AB"), false},
        {"compatibility only: ligature", QStringLiteral("fi"), QStringLiteral("\uFB01"), true},
        {"compatibility only: full width", QStringLiteral("A"), QStringLiteral("\uFF21"), true},
        {"case differs", QStringLiteral("Text"), QStringLiteral("text"), true},
        {"trailing newline differs", QStringLiteral("line"), QStringLiteral("line\n"), true},
    };
    for (const auto& c : cases) {
        Watched w(c.last);
        w.pasteboard->copy(c.copied);
        w.watcher.poll();
        EXPECT_EQ(w.reported, c.reported ? QStringList{c.copied} : QStringList{}) << c.why;
        // apply() follows the same equality: an equivalent text is not written.
        Watched applied(c.last);
        applied.watcher.poll();
        applied.watcher.apply(c.copied);
        EXPECT_EQ(applied.pasteboard->writes, c.reported ? 1 : 0) << c.why;
    }
}

TEST(ClipboardWatcherRules, NoTextLeavesTheLastTextAndAFreshStartTakesANewSnapshot)
{
    Watched w(QStringLiteral("first"));
    w.pasteboard->copy(std::nullopt);  // an image
    w.watcher.poll();
    EXPECT_EQ(w.watcher.lastText(), QStringLiteral("first"));
    // The same text returns after the non-text contents, and it is not reported because the last
    // text was kept through the image.
    w.pasteboard->copy(QStringLiteral("first"));
    w.watcher.poll();
    EXPECT_TRUE(w.reported.isEmpty());

    w.pasteboard->copy(QStringLiteral("while running"));
    w.watcher.start();  // restarted: what is there now is the new snapshot
    w.watcher.poll();
    EXPECT_TRUE(w.reported.isEmpty());
    EXPECT_EQ(w.watcher.lastText(), QStringLiteral("while running"));
}

TEST(ClipboardWatcherRules, TheTimerReportsAndStopsEvenFromInsideItsOwnReport)
{
    // There is no text at start, so the first copy is new.
    Watched w(std::nullopt);
    int reports = 0;
    w.watcher.onLocalChange = [&](const QString&) {
        ++reports;
        w.watcher.stop();  // from inside the tick
    };
    w.pasteboard->copy(QStringLiteral("one"));
    // There is no manual poll here, so the report has to come from the watcher's own timer.
    EXPECT_TRUE(test::waitUntil([&] { return reports == 1; }, 5s));
    w.pasteboard->copy(QStringLiteral("two"));
    test::runEventLoopFor(1600ms);  // two intervals and more: no tick any more
    EXPECT_EQ(reports, 1);
    // "two" was never looked at after the stop, so the last text is still the one reported.
    EXPECT_EQ(w.watcher.lastText(), QStringLiteral("one"));
}

}  // namespace
}  // namespace tovari
