// Any answer from the account backend: session and device-list decoding never crash, and a
// session that decodes survives the stored form's encode/decode round trip unchanged.
#include "backend/BackendSession.h"
#include "tovari/AccountStore.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tovari::AccountStore::decodeDevices(bytes);
    const auto session = tovari::BackendSession::decode(bytes, 1'700'000'000);
    if (!session)
        return 0;
    const auto again = tovari::BackendSession::decode(session->encoded(), 0);
    if (!again || !(*again == *session))
        std::abort();
    return 0;
}
