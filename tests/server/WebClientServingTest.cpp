// The browser client's files and settings, served by the real server on its own port, and
// the ICE servers it hands a signed-in browser.
#include "BackendClients.h"
#include "RawClient.h"

#include "EventLoop.h"
#include "Printers.h"
#include "ServerProcess.h"

#include "tovari/HIDKeyMap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tovari::test {
namespace {

// A status of 0 means no well-formed HTTP/1.1 answer arrived, because readAnswer then returns this
// default; refused-request checks accept it as "not 200".
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// The next answer on a kept-alive connection: its head, then as many bytes as its
// Content-Length says, unless `headOnly`. Bytes past it stay in `buffer` for the next answer.
Answer readAnswer(QTcpSocket& socket, QByteArray& buffer, bool headOnly)
{
    Answer answer;
    qsizetype end = -1;
    qsizetype length = -1;
    // The condition is polled by waitUntil. It is met once the head is complete and enough body
    // bytes are buffered, or once the server has closed the connection.
    waitUntil([&] {
        // Bytes accumulate in the caller's buffer, so leftovers from a previous answer on the same
        // connection count toward this one.
        buffer += socket.readAll();
        end = buffer.indexOf("\r\n\r\n");
        // Without the blank line the head is still incomplete; keep waiting unless the peer has
        // disconnected.
        if (end < 0)
            return socket.state() == QAbstractSocket::UnconnectedState;
        // Lowercasing makes the header name match in any case, and the leading "\r\n" matches only
        // the start of a header line, never the status line.
        const QByteArray head = buffer.left(end).toLower();
        const qsizetype field = head.indexOf("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:", and the value runs to the next CRLF; a head
        // with "\r\nContent-Length: 36\r\n" gives " 36", trimmed to 36. A missing header counts as
        // a zero-length body.
        length = field < 0 ? 0 : head.mid(field + 17, head.indexOf("\r\n", field + 2) - field - 17).trimmed().toLongLong();
        // The bytes after the four-byte blank line are the body so far. With headOnly, no body is
        // awaited, because a HEAD answer's Content-Length describes a body it does not carry.
        return headOnly || buffer.size() - end - 4 >= length || socket.state() == QAbstractSocket::UnconnectedState;
    });
    // A connection closed before a full head, or a status line other than HTTP/1.1, yields the
    // default Answer and leaves the buffer as it was.
    if (end < 0 || !buffer.startsWith("HTTP/1.1 "))
        return answer;
    // The status code is the three characters after "HTTP/1.1 ", at offsets 9 to 11.
    answer.status = buffer.mid(9, 3).toInt();
    answer.head = buffer.left(end);
    // The body is cut at Content-Length, or at whatever arrived if the server closed early; with
    // headOnly nothing is taken.
    const qsizetype bodyBytes = headOnly ? 0 : std::min(length, buffer.size() - end - 4);
    answer.body = buffer.mid(end + 4, bodyBytes);
    // Removing exactly this answer's bytes leaves a pipelined next answer at the start of the
    // buffer.
    buffer.remove(0, end + 4 + bodyBytes);
    return answer;
}

// A minimal HTTP/1.1 request: only the Host header, taken from the server URL's authority, and no
// Connection header, so the connection stays open for further requests.
QByteArray plainRequest(const ServerProcess& server, const QByteArray& method, const QByteArray& path)
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: " + server.url().authority().toUtf8() + "\r\n\r\n";
}

Answer fetch(const ServerProcess& server, const QByteArray& method, const QByteArray& path)
{
    const auto socket = connectFrom(server.url(), QStringLiteral("127.0.0.1"));
    if (!socket)
        return {};
    socket->write(plainRequest(server, method, path));
    QByteArray buffer;
    return readAnswer(*socket, buffer, false);
}

// True only when the file opens for writing and every byte is written; an existing file is
// overwritten.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Each test gets a temporary directory holding the web folder with a subfolder, a secret file
// beside that folder, and two symbolic links inside it.
class WebClientServing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp returns early, and the test then fails without running its body.
        ASSERT_TRUE(files_.isValid());
        const QDir top(files_.path());
        // mkpath creates both web and web/sub in one call.
        ASSERT_TRUE(top.mkpath(QStringLiteral("web/sub")));
        root_ = top.filePath(QStringLiteral("web"));
        ASSERT_TRUE(writeFile(root_ + QStringLiteral("/index.html"), kIndex));
        ASSERT_TRUE(writeFile(root_ + QStringLiteral("/app.js"), kScript));
        ASSERT_TRUE(writeFile(root_ + QStringLiteral("/sub/style.css"), "body {}"));
        // secret.txt sits in the web root's parent, so any answer containing kSecret shows that a
        // request escaped the folder.
        ASSERT_TRUE(writeFile(top.filePath(QStringLiteral("secret.txt")), kSecret));
        // A link leading out of the folder, and one that stays inside it.
        ASSERT_TRUE(QFile::link(top.filePath(QStringLiteral("secret.txt")), root_ + QStringLiteral("/leak.txt")));
        // inside.js links to a file within the root and must be served; leak.txt links outside and
        // must not be.
        ASSERT_TRUE(QFile::link(root_ + QStringLiteral("/app.js"), root_ + QStringLiteral("/inside.js")));
    }

    // The caller's arguments come first and --web-root is appended. EXPECT rather than ASSERT is
    // used because the helper returns a value, so each test asserts started() again itself.
    std::unique_ptr<ServerProcess> startServer(QStringList arguments = {})
    {
        arguments << QStringLiteral("--web-root") << root_;
        auto server = std::make_unique<ServerProcess>(ServerProcess::WithAccounts{arguments});
        EXPECT_TRUE(server->started()) << server->error().toStdString();
        return server;
    }

    // These are the expected bodies; kSecret is also searched for in every refused answer.
    static constexpr char kIndex[] = "<!DOCTYPE html><title>client</title>";
    static constexpr char kScript[] = "export const answer = 42;";
    static constexpr char kSecret[] = "top secret";

    // files_ owns the temporary directory, which QTemporaryDir removes by default on destruction;
    // root_ is set in SetUp.
    QTemporaryDir files_;
    QString root_;
};

TEST_F(WebClientServing, ServesTheFolderAndNothingOutsideIt)
{
    const auto server = startServer();
    ASSERT_TRUE(server->started());
    // The refused cases cover dot-dot segments, plain and percent-encoded in either case, a
    // doubled slash, a folder with and without a trailing slash, a missing file, a link leading
    // out and a POST.
    const struct {
        QByteArray method;
        QByteArray path;
        QByteArray type;  // empty: must not be served
        QByteArray body;
    } cases[] = {
        {"GET", "/", "text/html; charset=utf-8", kIndex},
        {"GET", "/index.html", "text/html; charset=utf-8", kIndex},
        {"GET", "/app.js", "text/javascript; charset=utf-8", kScript},
        {"GET", "/inside.js", "text/javascript; charset=utf-8", kScript},
        {"GET", "/sub/style.css", "text/css; charset=utf-8", "body {}"},
        {"GET", "/leak.txt", {}, {}},
        {"GET", "/../secret.txt", {}, {}},
        {"GET", "/%2e%2e/secret.txt", {}, {}},
        {"GET", "/sub/../../secret.txt", {}, {}},
        {"GET", "/sub/%2E%2E/%2E%2E/secret.txt", {}, {}},
        {"GET", "/sub", {}, {}},
        {"GET", "/sub/", {}, {}},
        {"GET", "//secret.txt", {}, {}},
        {"GET", "/missing.html", {}, {}},
        {"POST", "/index.html", {}, {}},
    };
    for (const auto& c : cases) {
        // Labels each failure with its method and path.
        SCOPED_TRACE((c.method + ' ' + c.path).toStdString());
        const Answer answer = fetch(*server, c.method, c.path);
        // A refused case only has to avoid 200, so any error status passes, as does status 0 from
        // a dropped connection.
        if (c.type.isEmpty()) {
            EXPECT_NE(answer.status, 200);
            EXPECT_FALSE(answer.body.contains(kSecret));
            continue;
        }
        EXPECT_EQ(answer.status, 200);
        // The expected type is matched as the start of a header line in the lowercased head.
        EXPECT_TRUE(answer.head.toLower().contains("\r\ncontent-type: " + c.type)) << answer.head.toStdString();
        EXPECT_EQ(answer.body, c.body);
    }
}

TEST_F(WebClientServing, HeadAnswersWithTheHeadersAlone)
{
    const auto server = startServer();
    ASSERT_TRUE(server->started());
    const auto socket = connectFrom(server->url(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(socket);
    // A body after the HEAD's headers would be read as the start of the next answer.
    socket->write(plainRequest(*server, "HEAD", "/") + plainRequest(*server, "GET", "/app.js"));
    QByteArray buffer;
    // headOnly stops readAnswer from waiting for body bytes after the HEAD answer's head.
    const Answer head = readAnswer(*socket, buffer, true);
    EXPECT_EQ(head.status, 200);
    // The length is that of kIndex, 36 characters, the body a GET of "/" returns.
    EXPECT_TRUE(head.head.toLower().contains("\r\ncontent-length: " + QByteArray::number(qstrlen(kIndex))));
    // Had the HEAD answer carried a body, this read would start with the index HTML instead of
    // "HTTP/1.1 ", and the status would be 0.
    const Answer next = readAnswer(*socket, buffer, false);
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, QByteArray(kScript));
}

TEST_F(WebClientServing, ThePageLearnsTheApiKeyAndTheKitsKeyTable)
{
    const auto server = startServer();
    ASSERT_TRUE(server->started());
    const Answer config = fetch(*server, "GET", "/config.json");
    ASSERT_EQ(config.status, 200);
    EXPECT_EQ(nlohmann::json::parse(config.body.toStdString(), nullptr, false).value("apiKey", std::string()),
              server->apiKey().toStdString());

    const Answer keyFile = fetch(*server, "GET", "/keys.json");
    ASSERT_EQ(keyFile.status, 200);
    const auto table = nlohmann::json::parse(keyFile.body.toStdString(), nullptr, false);
    ASSERT_TRUE(table.is_object());
    const auto& keys = table.at("keys");
    const auto& modifiers = table.at("modifiers");
    // Usages 0 to 255 are checked both ways, so the served table may neither miss nor add entries;
    // keys are decimal strings, so usage 4 is looked up as "4".
    for (std::int64_t usage = 0; usage <= 0xFF; ++usage) {
        SCOPED_TRACE(usage);
        const std::string name = std::to_string(usage);
        const auto code = HIDKeyMap::macVirtualKey(usage);
        ASSERT_EQ(keys.contains(name), code.has_value());
        if (code) {
            EXPECT_EQ(keys.at(name).get<int>(), *code);
        }
        const auto modifier = HIDKeyMap::modifierName(usage);
        ASSERT_EQ(modifiers.contains(name), modifier.has_value());
        if (modifier) {
            EXPECT_EQ(modifiers.at(name).get<std::string>(), modifier->toStdString());
        }
    }
}

TEST_F(WebClientServing, ICEServersGoOnlyToSignedInUsers)
{
    // The list is written to a file passed with --ice-servers and is expected back unchanged.
    const auto servers = nlohmann::json::parse(R"([
        {"urls":["stun:127.0.0.1:3478"]},
        {"urls":["turn:127.0.0.1:3478?transport=udp"],"username":"user","credential":"pass"}
    ])");
    const QString file = files_.filePath(QStringLiteral("ice.json"));
    ASSERT_TRUE(writeFile(file, QByteArray::fromStdString(servers.dump())));
    const auto server = startServer({QStringLiteral("--ice-servers"), file});
    ASSERT_TRUE(server->started());
    const QString email = QStringLiteral("alice@example.org");
    // The password reaches the user command as a line of its input.
    ASSERT_EQ(server->command({QStringLiteral("user"), QStringLiteral("add"), email}, "correct horse\n").exitCode, 0);
    const RawSession session = signInRaw(*server, email, QStringLiteral("correct horse"));
    ASSERT_FALSE(session.accessToken.isEmpty());

    const RestAnswer given = rest(*server, "GET", QStringLiteral("/api/v1/ice-servers"), {}, session.accessToken);
    EXPECT_EQ(given.status, 200);
    EXPECT_EQ(given.body, servers);
    // The API key alone, or a token that is not the server's, gets nothing.
    for (const QString& bearer : {QString(), QStringLiteral("not.a.token")}) {
        SCOPED_TRACE(bearer.toStdString());
        const RestAnswer refused = rest(*server, "GET", QStringLiteral("/api/v1/ice-servers"), {}, bearer);
        EXPECT_EQ(refused.status, 401);
        // The refusal must not carry the server list either.
        EXPECT_FALSE(refused.body.is_array());
    }
}

}  // namespace
}  // namespace tovari::test
