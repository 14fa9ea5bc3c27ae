// Any bytes as an ICE configuration or server record: decoding never crashes, and whatever
// decodes survives an encode/decode round trip unchanged.
#include "tovari/ICEConfiguration.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto configuration = tovari::ICEConfiguration::decode(bytes)) {
        const auto again = tovari::ICEConfiguration::decode(configuration->encoded());
        if (!again || !(*again == *configuration))
            std::abort();
    }
    if (const auto server = tovari::ICEConfiguration::Server::decode(bytes)) {
        const auto again = tovari::ICEConfiguration::Server::decode(server->encoded());
        if (!again || !(*again == *server))
            std::abort();
    }
    return 0;
}
