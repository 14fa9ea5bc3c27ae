#pragma once

#include "Accounts.h"
#include "AttemptLimiter.h"
#include "HttpFront.h"

#include <QObject>
#include <QThreadPool>

#include <functional>

namespace tovari::server {

// The REST forms the host's backend client speaks (docs/account-backend.md): the
// authentication API (sign-up, password and refresh-token grants, sign-out, the current user)
// and the database API's device calls (register_device, unregister_device, select and update
// on "devices"), plus the ICE servers for the browser client, answering with the same status codes and error shapes. Every request must
// carry the server's API key; a caller sees and changes only their own rows. Passwords are
// hashed and checked on a small pool of threads, everything else runs on the main thread.
class RestApi : public QObject {
    Q_OBJECT
public:
    // Sign-ins and sign-ups beyond `attempts` per address or per account within `window` are
    // answered 429.
    RestApi(Accounts& accounts, QByteArray apiKey, int attempts, std::chrono::seconds window, QObject* parent = nullptr);
    ~RestApi() override;

    void handle(const HttpRequest& request, const HttpFront::Answer& answer);

    // The ICE servers handed to a signed-in client that asks (a JSON array of server objects);
    // hosts get them through signaling instead.
    void setICEServers(QByteArray serversJson) { iceServers_ = std::move(serversJson); }

    // Told the device identifier each time a device is unregistered, so that its host leaves
    // its room at once.
    void onDeviceUnregistered(std::function<void(const QString& deviceID)> listener)
    {
        deviceUnregistered_ = std::move(listener);
    }

private:
    void signUp(const HttpRequest& request, const HttpFront::Answer& answer);
    void signIn(const HttpRequest& request, const HttpFront::Answer& answer);
    HttpReply refresh(const HttpRequest& request);
    HttpReply signOut(const HttpRequest& request);
    HttpReply currentUser(const HttpRequest& request);
    HttpReply callFunction(const QString& name, const HttpRequest& request);
    HttpReply selectDevices(const HttpRequest& request);
    HttpReply updateDevices(const HttpRequest& request);
    HttpReply iceServers(const HttpRequest& request);

    // Runs `work` on the password pool, then `done` with its result on the main thread
    // (unless this object is gone by then).
    template <typename Work, typename Done>
    void offMainThread(Work work, Done done);

    Accounts& accounts_;
    QByteArray apiKey_;
    QByteArray iceServers_ = "[]";
    // Whether another sign-in or sign-up from this address for this account may go ahead;
    // otherwise the 429 to answer.
    std::optional<HttpReply> overLimit(const HttpRequest& request, const QString& email);

    QThreadPool passwordPool_;
    AttemptLimiter attempts_;
    std::function<void(const QString&)> deviceUnregistered_;
};

}  // namespace tovari::server
