// `make run` on a bare machine: scripts/run-local with no DISPLAY and no keyring starts its own
// X display and desktop, the server and the host, prints the address; the page is served, the
// host's computer is online; Ctrl-C ends every process it started; the next run finds the same
// computer (its device secret was kept in the data folder, readable only by its owner). Served
// to the network, it is all over TLS with the certificate whose fingerprint it printed, and
// the host still joins.
#include "EventLoop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>

#include <csignal>
#include <filesystem>
#include <set>
#include <map>
#include <memory>

namespace tovari {
namespace {

using test::waitUntil;

// pid → start time of every live process, from /proc.
std::map<qint64, QByteArray> processTable(std::map<qint64, qint64>* parents = nullptr)
{
    std::map<qint64, QByteArray> table;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        // The fields after the command name, which may hold spaces and parentheses itself.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 20 || fields[0] == "Z")
            continue;
        table[pid] = fields[19];
        if (parents)
            (*parents)[pid] = fields[1].toLongLong();
    }
    return table;
}

// Every descendant of `root` now, with its start time (so that a recycled pid is not taken
// for it later).
std::map<qint64, QByteArray> descendants(qint64 root)
{
    std::map<qint64, qint64> parents;
    const auto table = processTable(&parents);
    std::map<qint64, QByteArray> found;
    bool grew = true;
    for (int rounds = 0; grew && rounds < 100; ++rounds) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if ((parent == root || found.contains(parent)) && !found.contains(pid)) {
                found[pid] = table.at(pid);
                grew = true;
            }
        }
    }
    return found;
}

class RunLocal {
public:
    RunLocal(const QString& dataHome, const QString& listen)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A bare machine: no display, no session bus (so no keyring), a port of the system's choice.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        environment.insert(QStringLiteral("PORT"), QStringLiteral("0"));
        environment.insert(QStringLiteral("LISTEN"), listen);
        // One host runs per runtime folder, and tests run side by side.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(TOVARI_RUN_LOCAL), {QStringLiteral(TOVARI_BUILD_FOLDER)});
    }
    ~RunLocal()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    QString output()
    {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    // The address it prints, once it has printed it.
    QUrl waitForAddress()
    {
        static const QRegularExpression open(QStringLiteral("Open (\\S+) and sign in"));
        waitUntil([&] { return open.match(output()).hasMatch() || process_.state() == QProcess::NotRunning; },
                  std::chrono::seconds(60));
        return QUrl(open.match(output()).captured(1));
    }
    bool waitForOutput(const QString& text)
    {
        return waitUntil([&] { return output().contains(text); }, std::chrono::seconds(60));
    }
    qint64 pid() const { return process_.processId(); }
    // SIGINT, as Ctrl-C; its exit code, -1 when it did not end in time.
    int interrupt()
    {
        ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
        if (!waitUntil([&] { return process_.state() == QProcess::NotRunning; }, std::chrono::seconds(30)))
            return -1;
        output();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QTemporaryDir runtime_;
    QProcess process_;
    QString output_;
};

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// The certificate run-local made, when it made one, trusted as a browser told to trust it would.
QSslConfiguration trusting(const QString& data)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(data + QStringLiteral("/tls-cert.pem")));
    return configuration;
}

HttpAnswer request(const QString& data, const QUrl& url, const QByteArray& method,
                   const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setSslConfiguration(trusting(data));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20));
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// The devices of the account run-local made, as the REST API lists them to its owner.
nlohmann::json devices(const QUrl& address, const QString& data)
{
    QFile keyFile(data + QStringLiteral("/server/api-key"));
    QFile accountFile(data + QStringLiteral("/account"));
    if (!keyFile.open(QIODevice::ReadOnly) || !accountFile.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray key = keyFile.readAll().trimmed();
    const QList<QByteArray> account = accountFile.readAll().split('\n');
    const nlohmann::json credentials{{"email", account.value(0).toStdString()}, {"password", account.value(1).toStdString()}};
    const auto signedIn = request(data, address.resolved(QUrl(QStringLiteral("/auth/v1/token?grant_type=password"))), "POST",
                                  {{"apikey", key}, {"Content-Type", "application/json"}},
                                  QByteArray::fromStdString(credentials.dump()));
    const auto session = nlohmann::json::parse(signedIn.body.toStdString(), nullptr, false);
    if (signedIn.status != 200 || !session.contains("access_token"))
        return nullptr;
    const QByteArray token = QByteArray::fromStdString(session["access_token"].get<std::string>());
    const auto listed = request(data, address.resolved(QUrl(QStringLiteral("/rest/v1/devices?select=device_id,revoked_at"))), "GET",
                                {{"apikey", key}, {"Authorization", "Bearer " + token}});
    return nlohmann::json::parse(listed.body.toStdString(), nullptr, false);
}

// Whether the host of `room` has joined, as the page's presence question learns it.
bool online(const QString& data, const QUrl& address, const std::string& room)
{
    QUrl signaling = address;
    signaling.setScheme(address.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QWebSocket socket;
    socket.setSslConfiguration(trusting(data));
    bool answered = false;
    bool isOnline = false;
    QObject::connect(&socket, &QWebSocket::connected, &socket, [&] {
        socket.sendTextMessage(QString::fromStdString(nlohmann::json{{"type", "presence"}, {"rooms", {room}}}.dump()));
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString& text) {
        const auto message = nlohmann::json::parse(text.toStdString(), nullptr, false);
        if (message.is_object() && message.value("type", "") == "presence") {
            answered = true;
            isOnline = message["online"].value(room, false);
        }
    });
    socket.open(signaling);
    waitUntil([&] { return answered; }, std::chrono::seconds(10));
    return isOnline;
}

struct Served {
    const char* name;
    QString listen;
    QString scheme;
};

void PrintTo(const Served& served, std::ostream* out)
{
    *out << served.name;
}

class RunLocalTest : public ::testing::TestWithParam<Served> {};

TEST_P(RunLocalTest, StartsOnABareMachineStopsEverythingAndKeepsTheComputer)
{
    const Served& served = GetParam();
    QTemporaryDir dataHome;
    const QString data = dataHome.filePath(QStringLiteral("tovari-run"));
    std::string room;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        RunLocal local(dataHome.path(), served.listen);
        const QUrl address = local.waitForAddress();
        ASSERT_TRUE(address.isValid()) << local.output().toStdString();
        EXPECT_EQ(address.host(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(address.scheme(), served.scheme);
        if (served.scheme == QLatin1String("https")) {
            const auto certificates = QSslCertificate::fromPath(data + QStringLiteral("/tls-cert.pem"));
            ASSERT_EQ(certificates.size(), 1);
            const QString fingerprint = QString::fromLatin1(certificates[0].digest(QCryptographicHash::Sha256).toHex(':').toUpper());
            EXPECT_TRUE(local.waitForOutput(QStringLiteral("fingerprint ") + fingerprint)) << local.output().toStdString();
        }
        EXPECT_TRUE(local.output().contains(QLatin1String("No display: started a private one")));
        ASSERT_TRUE(local.waitForOutput(QStringLiteral("— computer registered"))) << local.output().toStdString();

        const auto page = request(data, address, "GET", {});
        EXPECT_EQ(page.status, 200);
        EXPECT_TRUE(page.body.contains("<title>Tovari</title>"));
        const nlohmann::json listed = devices(address, data);
        ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed.dump() << local.output().toStdString();
        const std::string device = listed[0].value("device_id", "");
        if (run == 0)
            room = device;
        EXPECT_EQ(device, room) << "the computer changed between runs";
        EXPECT_TRUE(waitUntil([&] { return online(data, address, device); }, std::chrono::seconds(20)));
        namespace fs = std::filesystem;
        EXPECT_EQ(fs::status((data + QStringLiteral("/device-secret")).toStdString()).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);

        const auto started = descendants(local.pid());
        std::set<QByteArray> programs;
        for (const auto& [pid, start] : started) {
            QFile name(QStringLiteral("/proc/%1/comm").arg(pid));
            if (name.open(QIODevice::ReadOnly))
                programs.insert(name.readAll().trimmed());
        }
        for (const char* program : {"Xvfb", "openbox", "xterm", "tovari-server", "tovari-host"})
            EXPECT_TRUE(programs.contains(program)) << program << " is not running";
        EXPECT_EQ(local.interrupt(), 130) << local.output().toStdString();
        std::map<qint64, QByteArray> left;
        waitUntil([&] {
            const auto now = processTable();
            left.clear();
            for (const auto& [pid, start] : started) {
                const auto it = now.find(pid);
                if (it != now.end() && it->second == start)
                    left[pid] = start;
            }
            return left.empty();
        }, std::chrono::seconds(10));
        EXPECT_TRUE(left.empty()) << left.size() << " processes it started are still running";
        for (const auto& [pid, start] : left)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(Listening, RunLocalTest,
                         ::testing::Values(Served{"Loopback", QString(), QStringLiteral("http")},
                                           Served{"Network", QStringLiteral("0.0.0.0"), QStringLiteral("https")}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tovari
