#pragma once

// An X client that paints known colours on the display (DISPLAY) and moves the pointer, so that
// capture tests know what the picture must show.

#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

namespace tovari::x11 {
class XcbConnection;
}

namespace tovari::test {

struct Rgb {
    std::uint8_t r, g, b;
};

// The colour as the encoder's input holds it (BT.601, limited range), as {Y, U, V}.
struct Yuv {
    int y, u, v;
};
Yuv toYuv(Rgb colour);

class ScreenPainter {
public:
    // Covers the whole screen with a window of its own (above everything, unmanaged).
    ScreenPainter();
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    bool connected() const;
    // Fills `area` (desktop coordinates) and returns once the server has done it.
    void fill(const QRect& area, Rgb colour);
    // Fills every one of `areas` in one request: no capture sees only some of them done.
    void fill(const std::vector<QRect>& areas, Rgb colour);
    // Moves the pointer (XTest) and returns once the server has done it.
    void movePointer(int x, int y);

private:
    void sync();

    std::unique_ptr<x11::XcbConnection> x_;
    std::uint32_t window_ = 0;
    std::uint32_t gc_ = 0;
};

}  // namespace tovari::test
