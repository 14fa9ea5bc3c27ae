#pragma once

#include <QtGlobal>

namespace tovari {

// The clipboard wire: each text message on the channel is the whole clipboard text in UTF-8,
// with no envelope.
struct ClipboardSync {
    static constexpr char channelLabel[] = "tovari-clipboard";
    // The largest local text, in UTF-8 bytes, that the host sends.
    static constexpr qsizetype maxBytes = 262144;
};

}  // namespace tovari
