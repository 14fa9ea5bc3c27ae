#pragma once

#include <QByteArray>

namespace tovari::server {

// What the browser client learns from the server that serves it, as JSON documents.
namespace clientSettings {

// {"apiKey": …}: the key every REST request carries. It is the publishable key hosts are
// configured with too; accounts and tokens, not the key, guard the data.
QByteArray config(const QByteArray& apiKey);

// {"keys": {"<HID usage>": <virtual key code>, …}, "modifiers": {"<HID usage>": "ctrl", …}}:
// the kit's own key table, so the browser sends exactly the codes the host reads.
QByteArray keyTable();

}  // namespace clientSettings
}  // namespace tovari::server
