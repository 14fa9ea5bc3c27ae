// A double click as a Qt widget sees it: X clients count clicks themselves, so the poster
// must make a click with click count 2 look like the second of two fast clicks, and must
// not add presses to a series the remote user clicked for real.
#include "DisplayInputLock.h"
#include "EventLoop.h"
#include "TestServices.h"
#include "tovari/InputInjector.h"
#include "tovari/Platform.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace tovari {
namespace {

using namespace std::chrono_literals;

class ClickWidget : public QWidget {
public:
    std::vector<QEvent::Type> seen;

protected:
    void mousePressEvent(QMouseEvent*) override { seen.push_back(QEvent::MouseButtonPress); }
    void mouseReleaseEvent(QMouseEvent*) override { seen.push_back(QEvent::MouseButtonRelease); }
    void mouseDoubleClickEvent(QMouseEvent*) override { seen.push_back(QEvent::MouseButtonDblClick); }
};

TEST(XTestDoubleClick, AQtWidgetSeesOneDoubleClick)
{
    ASSERT_TRUE(test::haveDisplay());
    test::DisplayInputLock lock;
    ASSERT_TRUE(lock.acquire());
    auto opened = platform::openEventPoster();
    ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
    std::shared_ptr<EventPoster> poster = std::move(opened).value();

    ClickWidget widget;
    widget.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    widget.setGeometry(200, 200, 200, 200);
    widget.show();
    ASSERT_TRUE(test::waitUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }));

    const QRectF left(0, 0, 1920, 1080);
    InputInjector injector(left, poster);
    const auto click = [&](std::int64_t count) {
        injector.handle({.kind = QStringLiteral("click"), .x = 300.0 / 1920, .y = 300.0 / 1080, .clickCount = count});
    };
    const std::vector<QEvent::Type> doubleClick = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                                   QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease};
    const struct {
        const char* name;
        std::vector<std::int64_t> counts;
    } cases[] = {
        {"one event with click count 2", {2}},
        {"a real series of two clicks", {1, 2}},
    };
    for (const auto& c : cases) {
        widget.seen.clear();
        for (const std::int64_t count : c.counts)
            click(count);
        EXPECT_TRUE(test::waitUntil([&] { return widget.seen.size() >= doubleClick.size(); })) << c.name;
        test::runEventLoopFor(200ms);  // anything extra would have arrived by now
        EXPECT_EQ(widget.seen, doubleClick) << c.name;
        test::runEventLoopFor(600ms);  // past the double-click time: the next case starts afresh
    }
}

}  // namespace
}  // namespace tovari
