#pragma once

#include "tovari/ScreenSource.h"

namespace tovari::x11 {

// The X display of this session (DISPLAY): RandR 1.5 monitors as displays, MIT-SHM for the
// pictures, DAMAGE to know when the picture changed, XFixes for the pointer image.
Result<std::unique_ptr<capture::ScreenSource>> openScreenSource();

}  // namespace tovari::x11
