/*
 * Asks the X server, over Qt's own XCB connection, which window owns the CLIPBOARD selection; a
 * missing connection, atom or owner reply counts as owned, so only a clear foreign owner gives
 * false.
 */
#include "platform/x11/SelectionOwner.h"

#include "platform/x11/XcbConnection.h"

#include <QGuiApplication>

namespace tovari::x11 {

bool ownsClipboardSelection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return true;
    static constexpr char kName[] = "CLIPBOARD";
    const auto atom = take(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr));
    if (!atom)
        return true;
    const auto owner =
        take(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    if (!owner)
        return true;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Clearing the bits a client picks leaves the id base of the connection that made the window,
    // e.g. 0x0420001a with mask 0x001fffff gives 0x04000000.
    return (owner->owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

}  // namespace tovari::x11
