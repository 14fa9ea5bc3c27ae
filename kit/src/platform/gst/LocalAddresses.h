#pragma once

typedef struct _GstElement GstElement;

namespace tovari::gst {

// Gives webrtcbin's ICE agent every address of the machine, loopback included. libnice leaves
// loopback out on its own, and once one address is given it gathers from the given ones only:
// so all of them, which lets a client on the same machine or in a loopback-only namespace reach
// the host as well as the LAN. Link-local IPv6 addresses are left out (they need a scope id
// the agent cannot take).
void addLocalAddresses(GstElement* webrtc);

}  // namespace tovari::gst
