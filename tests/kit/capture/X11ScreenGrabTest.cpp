// The X11 grab on a still desktop of the test's own: it hands out a descriptor that stays quiet
// while nothing changes and turns readable when the pointer moves, its image changes or an
// output goes, so that the capture can sleep instead of polling.
#include "PrivateDisplay.h"

#include "platform/x11/X11ScreenSource.h"
#include "platform/x11/XcbConnection.h"

#include <gtest/gtest.h>

#include <xcb/randr.h>
#include <xcb/xtest.h>

#include <poll.h>

#include <chrono>
#include <functional>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using capture::ScreenGrab;

// Whether `fd` turns readable within `timeout`.
bool readable(int fd, std::chrono::milliseconds timeout)
{
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(timeout.count())) == 1;
}

// Another client of the display doing what users and programs do.
class OtherClient {
public:
    OtherClient() : x_(x11::XcbConnection::open().value()) {}

    void movePointer(int x, int y)
    {
        xcb_test_fake_input(x_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_->root(), static_cast<int16_t>(x),
                            static_cast<int16_t>(y), 0);
        sync();
    }
    // The desktop's pointer image: a glyph of the standard cursor font, or the server's default.
    void setRootCursor(std::optional<std::uint16_t> glyph)
    {
        xcb_connection_t* c = x_->get();
        xcb_cursor_t cursor = XCB_NONE;
        if (glyph) {
            const xcb_font_t font = xcb_generate_id(c);
            xcb_open_font(c, font, 6, "cursor");
            cursor = xcb_generate_id(c);
            xcb_create_glyph_cursor(c, cursor, font, font, *glyph, *glyph + 1, 0, 0, 0, 0xffff, 0xffff, 0xffff);
            xcb_close_font(c, font);
        }
        xcb_change_window_attributes(c, x_->root(), XCB_CW_CURSOR, &cursor);
        if (cursor != XCB_NONE)
            xcb_free_cursor(c, cursor);
        sync();
    }

private:
    void sync()
    {
        xcb_connection_t* c = x_->get();
        x11::take(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::unique_ptr<x11::XcbConnection> x_;
};

class X11ScreenGrabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.started()) << display.error().toStdString();
        auto source = x11::openScreenSource();
        ASSERT_TRUE(source) << source.error().description.toStdString();
        source_ = std::move(source).value();
        const auto monitors = source_->monitors();
        ASSERT_TRUE(monitors && monitors->size() == 1);
        auto grab = source_->open(monitors->front());
        ASSERT_TRUE(grab);
        grab_ = std::move(grab).value();
        other.movePointer(100, 100);
        ASSERT_EQ(grab_->poll(), ScreenGrab::Status::changed) << "the first poll";
        ASSERT_NE(grab_->capture(), nullptr);
    }

    // Polls until the grab has nothing left to tell (bounded), then checks that its descriptor
    // stays quiet: a still desktop gives the capture no reason to wake.
    void expectIdle()
    {
        for (int i = 0; i < 20 && grab_->poll() != ScreenGrab::Status::unchanged; ++i)
            readable(grab_->wakeup().fd, 100ms);
        const ScreenGrab::Wakeup wakeup = grab_->wakeup();
        ASSERT_GE(wakeup.fd, 0) << "the grab can be slept on";
        EXPECT_FALSE(readable(wakeup.fd, 300ms)) << "nothing changed, yet the display spoke";
    }

    test::PrivateDisplay display{1280, 800, {}};
    OtherClient other;
    std::unique_ptr<capture::ScreenSource> source_;
    std::unique_ptr<ScreenGrab> grab_;
};

TEST_F(X11ScreenGrabTest, WakesForWhatChangesThePictureAndSleepsOtherwise)
{
    struct Case {
        const char* what;
        std::function<void(OtherClient&)> act;
        ScreenGrab::Status expected;
    };
    const Case cases[] = {
        {"the pointer moves", [](OtherClient& o) { o.movePointer(400, 300); }, ScreenGrab::Status::changed},
        {"the pointer's image changes", [](OtherClient& o) { o.setRootCursor(150 /* watch */); },
         ScreenGrab::Status::changed},
        {"the pointer's image comes back", [](OtherClient& o) { o.setRootCursor(std::nullopt); },
         ScreenGrab::Status::changed},
        // Last: the monitor does not come back. Told at once, not at the next periodic check.
        {"the output is switched off",
         [](OtherClient&) {
             test::xrandr({QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--off"),
                           QStringLiteral("--fb"), QStringLiteral("1280x800")});
         },
         ScreenGrab::Status::monitorGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectIdle();
        c.act(other);
        EXPECT_TRUE(readable(grab_->wakeup().fd, 5s)) << "no wake-up";
        EXPECT_EQ(grab_->poll(), c.expected);
    }
}

}  // namespace
}  // namespace tovari
