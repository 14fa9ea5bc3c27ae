#pragma once

// The one way this code base talks to the X server: XCB, whose failures are values (a broken
// connection is a flag, not a process exit as with Xlib's I/O error handler) and whose
// connections may be used from any one thread at a time without global state.

#include "tovari/Result.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tovari::x11 {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

// A reply or event from XCB, freed with free() as XCB requires.
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Shorthand: Reply<xcb_foo_reply_t> reply = take(xcb_foo_reply(connection, cookie, nullptr));
template <typename T>
Reply<T> take(T* pointer)
{
    return Reply<T>(pointer);
}

// One connection to the X server named by DISPLAY (or `display`), with its default screen.
// Not thread-safe by design: each user (capture thread, input poster) opens its own.
class XcbConnection {
public:
    // Why not, when the server cannot be reached.
    static Result<std::unique_ptr<XcbConnection>> open(const char* display = nullptr);
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    // The server closed the connection or it failed: every later request is void.
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }

    // Whether the server offers the extension (already cached by XCB after the first ask).
    bool hasExtension(xcb_extension_t* extension) const;

private:
    XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen) : connection_(connection), screen_(screen) {}

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
};

}  // namespace tovari::x11
