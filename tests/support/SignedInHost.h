#pragma once

// tovari-host as a person runs it for a browser: signed in to a stand-in of the account backend
// (in this process), joined to the signaling server's room of its device secret, admitting
// every client of its account without asking. The screen is the test services' X display.

#include "FakeBackend.h"
#include "HostProcess.h"

#include <QUrl>

#include <memory>

namespace tovari::test {

class SignedInHost {
public:
    explicit SignedInHost(const QUrl& server, QMap<QString, QString> environment = {});

    // Waits (bounded) until it is signed in and joined; false with its output otherwise.
    bool ready();
    QString room() const { return room_; }
    HostProcess& process() { return *process_; }

private:
    FakeBackend backend_;
    QString room_;
    std::unique_ptr<HostProcess> process_;
};

}  // namespace tovari::test
