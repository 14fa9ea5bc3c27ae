#pragma once

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace tovari::test {

// One run of headless Chromium as the client of a room (tests/e2e/run-client.mjs with
// tests/e2e/client.html): it joins through the signaling server, answers the host's offer and
// waits until the condition holds or `timeout` passes.
struct BrowserClientOptions {
    QUrl signal;                                // the signaling server, e.g. ServerProcess::url()
    QString room;
    QString clientID = QStringLiteral("browser-test");

    // The condition: every part that is set must hold (at least one must be set).
    std::optional<int> minFrames;               // video frames decoded
    std::optional<int> channels;                // data channels open
    std::optional<int> echo;                    // messages received on tovari-control
    bool audio = false;                         // audio packets received
    bool audioLevel = false;                    // sound heard: an audio level above zero
    QString expectError;                        // a signaling "error" reason

    // ICE for the page; without a TURN server it uses only its own (loopback) candidates.
    QString turnUrl, turnUser, turnPass;
    bool relayOnly = false;

    // Points of the decoded picture to read, as fractions of its width and height; the page
    // reports their colours as "samples": [[r, g, b], …].
    std::vector<std::pair<double, double>> samples;

    std::chrono::seconds timeout{30};
};

struct BrowserClientResult {
    QString error;         // why there is no result (driver missing, hung, printed nothing); empty otherwise
    bool met = false;      // the condition held
    // What the page recorded (window.tovariResult: signaling, errors, received, connectionStates,
    // localCandidates, tracks, channels, echo, video, samples, audio, selectedPair, failures) plus "driver":
    // {met, ended, elapsedMs, browserProcesses, leftBehind}. Null when `error` is set.
    nlohmann::json page;
    QString log;           // the driver's standard error: why the wait ended, page console errors
};

// Starts the driver at construction; `result()` runs the Qt event loop until it ends, so that
// servers or peers living in the test process keep working meanwhile. Bounded: a driver that
// outlives its own time-out by a margin is stopped (SIGTERM, then SIGKILL) by its process id.
class BrowserClient {
public:
    explicit BrowserClient(const BrowserClientOptions& options);
    ~BrowserClient();
    BrowserClient(const BrowserClient&) = delete;
    BrowserClient& operator=(const BrowserClient&) = delete;

    BrowserClientResult result();

private:
    void stop();

    QProcess process_;
    std::chrono::milliseconds bound_;
    std::optional<BrowserClientResult> result_;
};

// Shorthand: start, wait, return.
BrowserClientResult runBrowserClient(const BrowserClientOptions& options);

}  // namespace tovari::test
