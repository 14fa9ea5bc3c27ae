#include "tovari/TransportPolicy.h"

#include <gtest/gtest.h>

namespace tovari {
namespace {

TEST(TransportPolicy, SecretsGoEncryptedOrStayOnThisComputer)
{
    const struct {
        const char* url;
        bool safe;
    } cases[] = {
        {"wss://signal.example.org/room", true},
        {"https://backend.example.org", true},
        {"WSS://signal.example.org", true},
        {"ws://127.0.0.1:8080", true},
        {"ws://127.4.5.6:8080", true},
        {"http://[::1]:8080", true},
        {"ws://localhost:8080", true},
        {"http://LOCALHOST.:8080", true},
        {"ws://signal.example.org", false},
        {"http://192.168.1.20:8080", false},
        {"ws://localhost.example.org", false},
        {"ws://127.0.0.1.example.org", false},
        {"http://[::ffff:192.168.1.2]", false},
        {"ftp://127.0.0.1", false},
        {"not a url", false},
        {"ws://", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSafeForSecrets(QUrl(QString::fromLatin1(c.url))), c.safe) << c.url;
}

}  // namespace
}  // namespace tovari
