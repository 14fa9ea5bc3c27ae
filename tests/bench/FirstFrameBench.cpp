// Time from the host's offer to the first decoded frame in the client (headless Chromium, the
// real client's engine), over several sessions. Prints: BENCH first_frame_ms <median> ms.
#include "BrowserClient.h"
#include "EventLoop.h"
#include "ServerProcess.h"
#include "TestHost.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    using namespace tovari;
    QTemporaryDir dir;
    QFile iceFile(dir.filePath(QStringLiteral("ice.json")));
    if (!iceFile.open(QIODevice::WriteOnly))
        return 1;
    iceFile.write(R"([{"urls":["stun:127.0.0.1:3478"]}])");  // so that the server confirms the join
    iceFile.close();
    test::ServerProcess server({QStringLiteral("--ice-servers"), iceFile.fileName()});
    if (!server.started()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(server.error()));
        return 1;
    }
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
        const auto result = test::runBrowserClient(options);
        if (!result.error.isEmpty() || !result.met)
            continue;
        const auto& first = result.page.at("video").at("firstFrameMs");
        if (first.is_number())
            samples.push_back(first.get<int>());
    }
    if (samples.empty()) {
        std::fprintf(stderr, "no session produced a frame\n");
        return 1;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("BENCH first_frame_ms %d ms\n", samples[samples.size() / 2]);
    return 0;
}
