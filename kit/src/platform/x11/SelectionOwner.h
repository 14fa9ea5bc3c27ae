#pragma once

namespace tovari::x11 {

// False only when the X server gave the CLIPBOARD selection to someone other than this
// process: the owner's id is not one of the toolkit's connection's. True when there is no X11
// connection to ask (another platform, or no answer). Main thread, with a QGuiApplication.
bool ownsClipboardSelection();

}  // namespace tovari::x11
