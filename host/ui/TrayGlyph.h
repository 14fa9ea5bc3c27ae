#pragma once

#include "HostViewModel.h"

#include <QIcon>
#include <QImage>

namespace tovari {

// The status icon: a small screen on a stand, 21 × 18 points, and a status dot at the top right
// while waiting (in the glyph's colour), asking for approval (amber) or streaming (accent).
// Idle, waiting and connected are one-colour ("template") drawings that take the panel's text
// colour: `lightPanel` says the panel is light (black glyph); otherwise, as on most Linux
// panels and whenever the desktop does not say, the glyph is drawn light. Approval and
// streaming keep their own colours on any panel.
struct TrayGlyph {
    static constexpr int kWidth = 21;
    static constexpr int kHeight = 18;

    static bool isTemplate(HostViewModel::HostIconState state);
    // The drawing at `scale` device pixels per point.
    static QImage draw(HostViewModel::HostIconState state, int scale, bool lightPanel);
    // At 1× and 2×.
    static QIcon icon(HostViewModel::HostIconState state, bool lightPanel);
};

}  // namespace tovari
