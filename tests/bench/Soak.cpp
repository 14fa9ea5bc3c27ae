// A long run against one tovari-host (headless, signed in, capturing the test services' X
// display): clients join and leave, and the signaling server restarts on the same port, over
// and over. Prints what the host holds after a warm-up and at the end, and fails when its
// memory grew by 5 MB or more, its descriptors or threads grew, or a process crashed.
//
//   soak [--joins N] [--restarts N]
//
// Each join is a whole session: the host admits the client and offers, the client answers, the
// peer connection connects and the host's data channels open; the client then says "bye" and the
// host takes the peer connection down. The joins are spread evenly between the restarts.
#include "tovari/ClipboardSync.h"
#include "tovari/FileTransfer.h"
#include "tovari/InputEvent.h"
#include "tovari/WebRTCClient.h"

#include "EventLoop.h"
#include "ServerProcess.h"
#include "SignedInHost.h"
#include "TestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace tovari;
using namespace std::chrono_literals;

namespace {

const QString kOwner = QStringLiteral("owner@example.org");  // SignedInHost's account
const QStringList kHostChannels{QString::fromLatin1(WebRTCClient::controlChannelLabel),
                                QString::fromLatin1(InputEvent::channelLabel),
                                QString::fromLatin1(ClipboardSync::channelLabel),
                                QString::fromLatin1(FileTransfer::channelLabel)};

struct Holdings {
    double rssMiB = 0;
    int fds = 0;
    int threads = 0;
};

// What the process holds now, from /proc.
std::optional<Holdings> holdingsOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromLatin1(status.readAll());
    const auto field = [&](const char* name) {
        return QRegularExpression(QStringLiteral("^%1:\\s+(\\d+)").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption)
            .match(text)
            .captured(1)
            .toInt();
    };
    Holdings holdings;
    holdings.rssMiB = field("VmRSS") / 1024.0;
    holdings.threads = field("Threads");
    holdings.fds = static_cast<int>(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    return holdings;
}

struct Options {
    int joins = 500;
    int restarts = 50;
};

std::optional<Options> parse(const QStringList& arguments)
{
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        bool ok = true;
        if (argument == QLatin1String("--joins") && i + 1 < arguments.size())
            options.joins = arguments[++i].toInt(&ok);
        else if (argument == QLatin1String("--restarts") && i + 1 < arguments.size())
            options.restarts = arguments[++i].toInt(&ok);
        else
            ok = false;
        if (!ok || options.joins < 0 || options.restarts < 0)
            return std::nullopt;
    }
    return options;
}

class Soak {
public:
    Soak() = default;

    // The first server, the host signed in and joined; false with the reason printed.
    bool start()
    {
        server_ = std::make_unique<test::ServerProcess>();
        if (!server_->started()) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(server_->error()));
            return false;
        }
        port_ = server_->url().port();
        host_ = std::make_unique<test::SignedInHost>(server_->url());
        if (!host_->ready() || !hostInRoom()) {
            std::fprintf(stderr, "the host did not sign in and join: %s\n", qUtf8Printable(host_->process().output()));
            return false;
        }
        return true;
    }

    // One client joins, connects and leaves; the host lets it go.
    bool joinAndLeave()
    {
        const int leftBefore = occurrences(QStringLiteral("[Host] Client left"));
        test::TestClient client({.signal = server_->url(),
                                 .room = host_->room(),
                                 .clientID = QStringLiteral("soak-client"),
                                 .userEmail = kOwner});
        client.join();
        const bool connected = client.waitForSignal(QStringLiteral("offer")) && client.waitConnected() &&
                               client.waitOpen(kHostChannels);
        client.leave();
        const bool left = test::waitUntil(
            [&] { return occurrences(QStringLiteral("[Host] Client left")) > leftBefore; }, 20s);
        if (!connected || !left)
            std::fprintf(stderr, "join %d: %s\n", joins_, !connected ? "no session" : "the host did not see it leave");
        ++joins_;
        return connected && left;
    }

    // The server stops (SIGTERM) and a new one starts on the same port; the host finds it again.
    bool restartServer()
    {
        const int connectedBefore = occurrences(QStringLiteral("[Host] Signaling connected"));
        if (!server_->terminate())
            ++crashes_;  // it did not end cleanly
        server_.reset();
        server_ = std::make_unique<test::ServerProcess>(QStringList{QStringLiteral("--port"), QString::number(port_)});
        if (!server_->started()) {
            std::fprintf(stderr, "restart %d: %s\n", restarts_, qUtf8Printable(server_->error()));
            return false;
        }
        ++restarts_;
        // The host backs off 1, 2, 4… s between attempts.
        const bool back = test::waitUntil(
            [&] { return occurrences(QStringLiteral("[Host] Signaling connected")) > connectedBefore; }, 60s);
        return back && hostInRoom();
    }

    bool hostAlive() { return host_->process().pid() > 0; }
    std::optional<Holdings> holdings() { return holdingsOf(host_->process().pid()); }
    // Once the host has settled: the median of its memory over two seconds (it breathes while a
    // peer connection is taken down), its descriptors and threads at the end.
    std::optional<Holdings> settledHoldings()
    {
        test::runEventLoopFor(2s);
        std::vector<double> rss;
        std::optional<Holdings> last;
        for (int i = 0; i < 9; ++i) {
            if (i > 0)
                test::runEventLoopFor(250ms);
            last = holdings();
            if (!last)
                return std::nullopt;
            rss.push_back(last->rssMiB);
        }
        std::nth_element(rss.begin(), rss.begin() + 4, rss.end());
        last->rssMiB = rss[4];
        return last;
    }
    int crashes() const { return crashes_ + (host_ && host_->process().pid() <= 0 ? 1 : 0); }
    void resetCounts() { joins_ = restarts_ = 0; }
    int joins() const { return joins_; }
    int restarts() const { return restarts_; }

private:
    bool hostInRoom()
    {
        return test::waitUntil([&] { return server_->output().contains(QLatin1String("host joined room")); }, 30s);
    }
    int occurrences(const QString& line) { return static_cast<int>(host_->process().output().count(line)); }

    std::unique_ptr<test::ServerProcess> server_;
    std::unique_ptr<test::SignedInHost> host_;
    int port_ = 0;
    int joins_ = 0, restarts_ = 0, crashes_ = 0;
};

void print(const char* name, double value, const char* unit)
{
    std::printf("BENCH %s %.1f %s\n", name, value, unit);
}
void print(const char* name, int value, const char* unit)
{
    std::printf("BENCH %s %d %s\n", name, value, unit);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto options = parse(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: soak [--joins N] [--restarts N]\n");
        return 2;
    }
    Soak soak;
    if (!soak.start())
        return 1;

    // Warm-up: the first sessions and a restart fill the caches and pools a host keeps, and end
    // in the state measured at the end too: a client has just left.
    constexpr int kWarmUpJoins = 10;
    bool ok = true;
    for (int i = 0; ok && i < kWarmUpJoins; ++i)
        ok = soak.joinAndLeave();
    ok = ok && soak.restartServer() && soak.joinAndLeave();
    const auto start = soak.settledHoldings();
    if (!ok || !start) {
        std::fprintf(stderr, "the warm-up failed\n");
        return 1;
    }

    soak.resetCounts();
    const int rounds = std::max(options->restarts, 1);
    for (int round = 0; ok && round < rounds; ++round) {
        if (round < options->restarts)
            ok = soak.restartServer();
        const int until = options->joins * (round + 1) / rounds;
        while (ok && soak.joins() < until)
            ok = soak.joinAndLeave();
        if (const auto now = soak.holdings(); ok && now)
            std::fprintf(stderr, "soak: %d joins, %d restarts: host %.1f MB, %d fds, %d threads\n", soak.joins(),
                         soak.restarts(), now->rssMiB, now->fds, now->threads);
    }
    // Measured in the state of the start: a client has just left, the host waits for the next.
    const auto end = soak.settledHoldings();

    std::printf("soak: %d joins and %d server restarts after the warm-up\n", soak.joins(), soak.restarts());
    if (start)
        print("soak_host_rss_start_mb", start->rssMiB, "MB");
    if (end) {
        print("soak_host_rss_end_mb", end->rssMiB, "MB");
        print("soak_host_rss_growth_mb", end->rssMiB - start->rssMiB, "MB");
        print("soak_host_fds_start", start->fds, "fds");
        print("soak_host_fds_end", end->fds, "fds");
        print("soak_host_threads_start", start->threads, "threads");
        print("soak_host_threads_end", end->threads, "threads");
    }
    print("soak_crashes", soak.crashes(), "crashes");

    bool passed = ok && end && soak.crashes() == 0;
    if (!ok)
        std::printf("soak: FAILED: a cycle did not complete (see above)\n");
    if (end && end->rssMiB - start->rssMiB >= 5.0) {
        std::printf("soak: FAILED: the host's memory grew by 5 MB or more\n");
        passed = false;
    }
    if (end && (end->fds > start->fds || end->threads > start->threads)) {
        std::printf("soak: FAILED: the host's descriptors or threads grew\n");
        passed = false;
    }
    std::printf("soak: %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
