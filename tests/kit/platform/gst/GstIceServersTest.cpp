#include "platform/gst/GstIceServers.h"

#include "Printers.h"

#include <gtest/gtest.h>

namespace tovari::gst {

void PrintTo(const GstIceServers& servers, std::ostream* os)
{
    *os << "stun=" << servers.stunServer.toStdString() << " turn=[" << servers.turnServers.join(QLatin1Char(' ')).toStdString()
        << "] relay=" << servers.relayOnly;
}

namespace {

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(GstIceServers, ConvertsServersForTheIceAgent)
{
    using Server = ICEConfiguration::Server;
    const struct {
        const char* name;
        ICEConfiguration configuration;
        GstIceServers expected;
    } cases[] = {
        {"nothing", {}, {}},
        {"stun", {{Server{{q("stun:stun.example.org:19302")}, {}, {}}}, false}, {q("stun://stun.example.org:19302"), {}, false}},
        {"first stun wins, relay kept",
         {{Server{{q("stun:a:1"), q("stun:b:2")}, {}, {}}}, true},
         {q("stun://a:1"), {}, true}},
        {"turn credentials percent-encoded, transport kept",
         {{Server{{q("turn:127.0.0.1:3478?transport=udp"), q("turns:t.example.org:5349")}, q("us@r:1"), q("p/ss word")}},
          false},
         {{},
          {q("turn://us%40r%3A1:p%2Fss%20word@127.0.0.1:3478?transport=udp"),
           q("turns://us%40r%3A1:p%2Fss%20word@t.example.org:5349")},
          false}},
        {"turn without credentials", {{Server{{q("turn:t:3478")}, {}, {}}}, false}, {{}, {q("turn://:@t:3478")}, false}},
        {"other schemes and junk skipped", {{Server{{q("http://x"), q("stun:"), q("nonsense")}, {}, {}}}, false}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toGstIceServers(c.configuration), c.expected) << c.name;
}

}  // namespace
}  // namespace tovari::gst
