/*
 * Lists the machine's interface addresses with getifaddrs and hands each IPv4 address and each
 * IPv6 address that is not link-local, as text, to webrtcbin's ICE agent through its
 * add-local-ip-address signal.
 */
#include "platform/gst/LocalAddresses.h"

#include <gst/gst.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace tovari::gst {

void addLocalAddresses(GstElement* webrtc)
{
    GObject* agent = nullptr;
    // g_object_get returns a reference, which is dropped at the end. Without an agent, nothing is
    // done.
    g_object_get(webrtc, "ice-agent", &agent, nullptr);
    if (!agent)
        return;
    ifaddrs* addresses = nullptr;
    // If listing fails, the agent is given no address and gathers as it would on its own.
    if (getifaddrs(&addresses) == 0) {
        for (const ifaddrs* entry = addresses; entry; entry = entry->ifa_next) {
            // Some interfaces have no address and are skipped.
            if (!entry->ifa_addr)
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (entry->ifa_addr->sa_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
                if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr))
                    continue;
                inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
            } else {
                continue;
            }
            gboolean added = FALSE;
            // A refusal by the agent is not acted on.
            g_signal_emit_by_name(agent, "add-local-ip-address", text, &added);
        }
        freeifaddrs(addresses);
    }
    g_object_unref(agent);
}

}  // namespace tovari::gst
