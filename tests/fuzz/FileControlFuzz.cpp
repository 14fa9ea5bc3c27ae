// Any text on the file channel: control decoding never crashes, and whatever decodes encodes
// and survives an encode/decode round trip unchanged.
#include "tovari/FileTransfer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The channel hands over text messages as valid UTF-8 only; the conversion mirrors that.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto control = tovari::FileTransfer::Control::decode(text);
    if (!control)
        return 0;
    const auto encoded = control->encoded();
    if (!encoded)
        std::abort();
    const auto again = tovari::FileTransfer::Control::decode(QString::fromUtf8(*encoded));
    if (!again || !(*again == *control))
        std::abort();
    return 0;
}
