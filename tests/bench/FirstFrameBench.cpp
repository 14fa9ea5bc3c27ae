// Time from the host's offer to the first decoded frame in the client (headless Chromium, the
// real client's engine), over several sessions. Prints: BENCH first_frame_ms <median> ms.
#include "BrowserClient.h"
#include "EventLoop.h"
#include "ServerProcess.h"
#include "TestHost.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    using namespace tovari;
    test::ServerProcess server(test::ServerProcess::ConfirmingJoins{});
    if (!server.started()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(server.error()));
        return 1;
    }
    // Each of the five sessions gets a fresh host. A session whose host does not join, or whose
    // browser reports an error or too few frames, is skipped without a message, so the median may
    // rest on fewer samples.
    constexpr int kSessions = 5;
    std::vector<int> samples;
    for (int session = 0; session < kSessions; ++session) {
        test::TestHost host({.signal = server.url()});
        if (!test::waitUntil([&] { return host.joined(); }))
            continue;
        test::BrowserClientOptions options;
        options.signal = server.url();
        options.room = host.room();
        options.minFrames = 1;
        // The browser run counts as met once it has decoded at least minFrames, here one; the
        // page's "video" object then carries firstFrameMs.
        const auto result = test::runBrowserClient(options);
        if (!result.error.isEmpty() || !result.met)
            continue;
        const auto& first = result.page.at("video").at("firstFrameMs");
        // A value that is not a number is left out of the samples.
        if (first.is_number())
            samples.push_back(first.get<int>());
    }
    if (samples.empty()) {
        std::fprintf(stderr, "no session produced a frame\n");
        return 1;
    }
    std::sort(samples.begin(), samples.end());
    // This is the upper median. With 5 samples, index 2 is the middle one; with 4 samples, index 2
    // is the higher of the two middle values.
    std::printf("BENCH first_frame_ms %d ms\n", samples[samples.size() / 2]);
    return 0;
}
