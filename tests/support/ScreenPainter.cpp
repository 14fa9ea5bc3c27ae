/*
 * Opens an X connection, covers the screen with an override-redirect window and paints rectangles
 * on it or moves the pointer through XTest. Each painting or pointer call ends with sync(), a
 * round trip that returns only after the server has handled every earlier request, so a capture
 * taken afterwards sees the result. When the connection cannot be opened, x_ stays empty and every
 * call except connected() returns without doing anything.
 */
#include "ScreenPainter.h"

#include "platform/x11/XcbConnection.h"

#include <xcb/xtest.h>

#include <chrono>
#include <thread>

namespace tovari::test {

// Fixed-point BT.601 limited range: white (255,255,255) gives Y = (220*255+128)>>8 + 16 = 235 and
// U = V = 128, and black gives {16, 128, 128}.
Yuv toYuv(Rgb c)
{
    const int r = c.r, g = c.g, b = c.b;
    return {((66 * r + 129 * g + 25 * b + 128) >> 8) + 16, ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128,
            ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128};
}

ScreenPainter::ScreenPainter()
{
    auto opened = x11::XcbConnection::open();
    if (!opened)
        return;
    x_ = std::move(opened).value();
    xcb_connection_t* c = x_->get();
    const xcb_screen_t* screen = x_->screen();
    window_ = xcb_generate_id(c);
    // XCB takes values in ascending order of their mask bits: back pixel, then override-redirect
    // (so no window manager moves or decorates it), then the event mask.
    const uint32_t values[] = {screen->black_pixel, 1 /* override-redirect */, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, window_, 0, nullptr);
    xcb_map_window(c, window_);
    xcb_flush(c);
    // Painting before the window is shown would be lost: wait for its first exposure (bounded).
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Masking with 0x7f drops the bit that marks events sent by SendEvent; other events are
        // discarded, and the loop gives up after about 5 s (500 tries of 10 ms).
        if (const auto event = x11::take(xcb_poll_for_event(c)); event && (event->response_type & 0x7f) == XCB_EXPOSE)
            break;
        if (x_->broken())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ScreenPainter::~ScreenPainter()
{
    if (!x_)
        return;
    xcb_destroy_window(x_->get(), window_);
    xcb_free_gc(x_->get(), gc_);
    // The round trip makes the window disappear before the destructor returns, so a later painter
    // or capture does not find it still on screen.
    sync();
}

bool ScreenPainter::connected() const
{
    return x_ && !x_->broken();
}

void ScreenPainter::fill(const QRect& area, Rgb colour)
{
    fill(std::vector<QRect>{area}, colour);
}

void ScreenPainter::fill(const std::vector<QRect>& areas, Rgb colour)
{
    if (!x_)
        return;
    xcb_connection_t* c = x_->get();
    // Red in bits 16 to 23, green in 8 to 15, blue in 0 to 7: {255,128,0} becomes 0xFF8000.
    const uint32_t pixel = (uint32_t{colour.r} << 16) | (uint32_t{colour.g} << 8) | colour.b;  // TrueColor 24
    xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &pixel);
    std::vector<xcb_rectangle_t> rectangles;
    rectangles.reserve(areas.size());
    for (const QRect& area : areas)
        rectangles.push_back({static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                              static_cast<uint16_t>(area.width()), static_cast<uint16_t>(area.height())});
    // One PolyFillRectangle request, so the server fills every area before it handles any later
    // request.
    xcb_poly_fill_rectangle(c, window_, gc_, static_cast<uint32_t>(rectangles.size()), rectangles.data());
    sync();
}

void ScreenPainter::movePointer(int x, int y)
{
    if (!x_)
        return;
    xcb_test_fake_input(x_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_->root(), static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    sync();
}

void ScreenPainter::sync()
{
    xcb_connection_t* c = x_->get();
    // GetInputFocus is a cheap request with a reply; receiving that reply means all earlier
    // requests on this connection are done. x_ must be set, which every caller checks.
    x11::take(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace tovari::test
