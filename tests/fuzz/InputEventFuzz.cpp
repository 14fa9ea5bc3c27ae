// Any bytes on the input channel: decoding never crashes, and whatever decodes encodes and
// survives an encode/decode round trip unchanged.
#include "tovari/InputEvent.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto event = tovari::InputEvent::decode(bytes);
    if (!event)
        return 0;
    const auto encoded = event->encoded();
    if (!encoded)
        std::abort();
    const auto again = tovari::InputEvent::decode(*encoded);
    if (!again || !(*again == *event))
        std::abort();
    return 0;
}
