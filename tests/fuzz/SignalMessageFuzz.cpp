// Any bytes from the signaling server: decoding never crashes, and whatever decodes as a
// signaling message survives an encode/decode round trip unchanged. The same bytes go to the
// presence answer's reader, which reads the server's frames too.
#include "signaling/PresenceJson.h"
#include "tovari/SignalMessage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tovari::presenceJson::decodeAnswer(bytes);
    const auto message = tovari::SignalMessage::decode(bytes);
    if (!message)
        return 0;
    const auto again = tovari::SignalMessage::decode(message->encoded());
    if (!again || !(*again == *message))
        std::abort();
    return 0;
}
