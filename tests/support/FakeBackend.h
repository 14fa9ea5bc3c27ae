#pragma once

#include "HttpTestServer.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace tovari::test {

// A local stand-in for the hosted backend: its authentication API (password and refresh-token
// grants, sign-up, global sign-out) and its database API (the "register_device" and
// "unregister_device" functions, select and update on "devices"), answering with the
// service's documented response and error shapes. Tokens are opaque and expire on time;
// a request with an expired access token is refused as the service refuses it.
//
// Every request is checked: the API key header, a bearer token, a JSON body where one
// belongs, a known endpoint. What it finds wrong is listed in `problems()`, which a test
// expects to stay empty.
class FakeBackend {
public:
    explicit FakeBackend(QString apiKey = QStringLiteral("test-publishable-key"));

    QUrl url() const { return server_.url(); }
    const QString& apiKey() const { return apiKey_; }

    void addUser(const QString& email, const QString& password);
    // Adds a row to the account of `email`; `row` holds the table's columns ("id" is made up
    // when missing).
    void addDevice(const QString& email, nlohmann::json row);
    // The rows of the account of `email`, as stored.
    std::vector<nlohmann::json> devices(const QString& email) const;
    // Answers every device select with exactly these rows instead.
    void answerDeviceSelectWith(nlohmann::json rows) { selectOverride_ = std::move(rows); }

    // Lifetime of the access tokens issued from now on (default one hour).
    void setTokenLifetime(std::chrono::seconds lifetime) { tokenLifetime_ = lifetime; }
    // Sign-up answers with a session (true, the default) or with the user alone.
    void setConfirmSignUpsAtOnce(bool atOnce) { confirmAtOnce_ = atOnce; }
    // Answers sign-outs with this failure status.
    void failSignOutWith(int status) { signOutFailure_ = status; }

    const std::vector<HttpRequest>& requests() const { return server_.requests(); }
    // Requests to `path` (and with `grantType`, when given).
    int count(const QString& path, const QString& grantType = {}) const;
    const QStringList& problems() const { return problems_; }
    // Requests refused because their access token had expired.
    int expiredTokenRefusals() const { return expiredRefusals_; }

private:
    struct User {
        QString id;
        QString email;
        QString password;
        std::vector<nlohmann::json> devices;
    };
    struct AccessToken {
        QString userID;
        std::chrono::steady_clock::time_point expires;
    };
    // Whose request this is: nobody (the API key as bearer), a user, or a refusal.
    struct Caller {
        User* user = nullptr;
        std::optional<HttpReply> refusal;
    };

    HttpReply handle(const HttpRequest& request);
    HttpReply token(const HttpRequest& request, const nlohmann::json& body);
    HttpReply signUp(const nlohmann::json& body);
    HttpReply signOut(const HttpRequest& request);
    HttpReply callFunction(const QString& name, Caller caller, const nlohmann::json& body);
    HttpReply selectDevices(const HttpRequest& request, Caller caller);
    HttpReply updateDevices(const HttpRequest& request, Caller caller, const nlohmann::json& body);

    Caller databaseCaller(const HttpRequest& request);
    nlohmann::json issueSession(User& user);
    User* userByEmail(const QString& email);
    User* userByID(const QString& id);
    HttpReply problem(const QString& what, HttpReply reply);

    QString apiKey_;
    std::map<QString, User> users_;  // by id
    std::map<QString, AccessToken> accessTokens_;
    std::map<QString, QString> refreshTokens_;  // token → user id; each good for one use
    std::optional<nlohmann::json> selectOverride_;
    std::chrono::seconds tokenLifetime_{3600};
    bool confirmAtOnce_ = true;
    std::optional<int> signOutFailure_;
    QStringList problems_;
    int expiredRefusals_ = 0;
    HttpTestServer server_;
};

}  // namespace tovari::test
