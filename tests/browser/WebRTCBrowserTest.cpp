// The host's peer connection proven against a real browser: headless Chromium joins the room
// through the real signaling server, answers the host's offer, decodes the screen track, opens
// the four data channels, gets its control messages echoed and, with sound shared, hears it.
#include "BrowserClient.h"
#include "ServerProcess.h"
#include "TestHost.h"

#include "EventLoop.h"

#include <gtest/gtest.h>


namespace tovari {
namespace {

class WebRTCBrowser : public ::testing::TestWithParam<bool /*audio*/> {};

TEST_P(WebRTCBrowser, StreamsTheScreenAndCarriesTheChannels)
{
    const bool audio = GetParam();
    test::ServerProcess server(test::ServerProcess::ConfirmingJoins{});
    ASSERT_TRUE(server.started()) << server.error().toStdString();

    test::TestHost host({.signal = server.url(), .audio = audio});
    // The browser starts only once the host has joined, so that room() names a live room.
    ASSERT_TRUE(test::waitUntil([&] { return host.joined(); }));

    test::BrowserClientOptions options;
    options.signal = server.url();
    options.room = host.room();
    // The frame, channel and echo counts match the checks at 254, 259 and 260.
    options.minFrames = 60;
    options.channels = 4;
    options.echo = 2;
    options.audio = audio;
    options.timeout = std::chrono::seconds(40);
    const auto result = test::runBrowserClient(options);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString() << "\n" << result.log.toStdString();
    const auto& page = result.page;
    // Attaches the page JSON and the driver log to every failure below.
    SCOPED_TRACE(page.dump() + "\n" + result.log.toStdString());

    EXPECT_TRUE(result.met);
    EXPECT_GE(page.at("video").at("framesDecoded").get<int>(), 60);
    EXPECT_EQ(page.at("video").at("frameWidth"), 2560);
    EXPECT_EQ(page.at("video").at("frameHeight"), 1440);
    auto channels = page.at("channels").get<std::vector<std::string>>();
    // Sorting makes the comparison ignore the order in which the channels were reported.
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<std::string>{"tovari-clipboard", "tovari-control", "tovari-file", "tovari-input"}));
    EXPECT_EQ(page.at("echo"), nlohmann::json::array({"echo: ping", "echo: <5 bytes>"}));
    const auto tracks = page.at("tracks").get<std::vector<std::string>>();
    // The audio track count must be exactly one with sound shared and zero without.
    EXPECT_EQ(std::count(tracks.begin(), tracks.end(), "audio"), audio ? 1 : 0) << "a sound section only when shared";
    if (audio) {
        EXPECT_GT(page.at("audio").at("packetsReceived").get<int>(), 0);
    }
    EXPECT_TRUE(page.at("failures").empty());
    EXPECT_EQ(page.at("driver").at("leftBehind"), 0);
    // The first-frame time is only printed, not asserted.
    std::printf("first frame after the offer: %s ms\n", page.at("video").at("firstFrameMs").dump().c_str());
}

INSTANTIATE_TEST_SUITE_P(Sound, WebRTCBrowser, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             // Names the two instances ScreenOnly and WithSound.
                             return std::string(param.param ? "WithSound" : "ScreenOnly");
                         });

}  // namespace
}  // namespace tovari
