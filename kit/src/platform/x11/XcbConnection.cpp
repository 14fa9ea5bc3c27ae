#include "platform/x11/XcbConnection.h"

#include <mutex>

namespace tovari::x11 {
namespace {

// xcb_connect is not safe to call from two threads at once: it reads the X authority file
// through libXau, whose XauFileName (libXau 1.0.9) builds the file's name in one static buffer
// that it frees and reallocates. The capture queue, the display list and the input poster
// connect on threads of their own.
std::mutex connectLock;

}  // namespace

Result<std::unique_ptr<XcbConnection>> XcbConnection::open(const char* display)
{
    // Named in the message: it is what the user sets to fix it.
    const char* name = display ? display : std::getenv("DISPLAY");
    if (!name || !*name)
        return Error{QStringLiteral("No X display: DISPLAY is not set")};
    int screenNumber = 0;
    xcb_connection_t* connection = nullptr;
    {
        std::lock_guard lock(connectLock);
        connection = xcb_connect(name, &screenNumber);
    }
    if (const int code = xcb_connection_has_error(connection); code != 0) {
        xcb_disconnect(connection);
        return Error{QStringLiteral("Cannot connect to the X display %1 (XCB error %2)")
                         .arg(QString::fromLocal8Bit(name))
                         .arg(code)};
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return Error{QStringLiteral("The X display has no screen %1").arg(screenNumber)};
    }
    return std::unique_ptr<XcbConnection>(new XcbConnection(connection, screens.data));
}

XcbConnection::~XcbConnection()
{
    xcb_disconnect(connection_);
}

bool XcbConnection::hasExtension(xcb_extension_t* extension) const
{
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
    return data && data->present;
}

}  // namespace tovari::x11
