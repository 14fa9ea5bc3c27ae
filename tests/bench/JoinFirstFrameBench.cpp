// Time from a client's "join" to its first decoded frame, through the real tovari-server and
// the real tovari-host (signed in, capturing the X display), in headless Chromium, over several
// sessions with one host. Prints: BENCH join_first_frame_ms <median> ms.
#include "BrowserClient.h"
#include "EventLoop.h"
#include "ServerProcess.h"
#include "SignedInHost.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    using namespace tovari;
    test::ServerProcess server;
    if (!server.started()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(server.error()));
        return 1;
    }
    test::SignedInHost host(server.url());
    if (!host.ready()) {
        std::fprintf(stderr, "the host did not sign in and join: %s\n", qUtf8Printable(host.process().output()));
        return 1;
    }
    constexpr int kSessions = 7;
    std::vector<int> samples;
    for (int session = 0; session < kSessions; ++session) {
        test::BrowserClientOptions options;
        options.signal = server.url();
        options.room = host.room();
        options.minFrames = 1;
        const auto result = test::runBrowserClient(options);
        if (!result.error.isEmpty() || !result.met) {
            std::fprintf(stderr, "session %d: %s\n", session, qUtf8Printable(result.error + result.log));
            continue;
        }
        const auto& first = result.page.at("video").at("firstFrameAfterJoinMs");
        if (first.is_number())
            samples.push_back(first.get<int>());
        // The browser has left: the host prepares a fresh peer connection for the next one.
        test::runEventLoopFor(std::chrono::milliseconds(500));
    }
    if (samples.empty()) {
        std::fprintf(stderr, "no session produced a frame\n");
        return 1;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("BENCH join_first_frame_ms %d ms\n", samples[samples.size() / 2]);
    std::printf("BENCH join_first_frame_ms_max %d ms\n", samples.back());
    return 0;
}
