// The whole product on one machine: tovari-host --headless, signed in, streams the X display
// through the real tovari-server to headless Chromium, which opens the four channels and gets
// its control messages echoed; the host then stops cleanly on SIGTERM.
#include "BrowserClient.h"
#include "EventLoop.h"
#include "ServerProcess.h"
#include "SignedInHost.h"
#include "TestServices.h"

#include <gtest/gtest.h>

namespace tovari {
namespace {

TEST(HostProgramBrowser, StreamsTheDisplayToABrowser)
{
    ASSERT_TRUE(test::haveDisplay());
    test::ServerProcess server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    test::SignedInHost host(server.url());
    ASSERT_TRUE(host.ready()) << host.process().output().toStdString();

    test::BrowserClientOptions options;
    options.signal = server.url();
    options.room = host.room();
    // A still screen is sent once, and again only when the browser asks for a full picture.
    options.minFrames = 1;
    options.channels = 4;
    options.echo = 2;
    options.timeout = std::chrono::seconds(40);
    const auto result = test::runBrowserClient(options);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString() << "\n" << result.log.toStdString();
    const auto& page = result.page;
    SCOPED_TRACE(page.dump() + "\n" + result.log.toStdString() + "\n" + host.process().output().toStdString());
    EXPECT_TRUE(result.met);
    // The left monitor of the test display, 1920×1080, scaled as the size rule says.
    EXPECT_EQ(page.at("video").at("frameWidth"), 2560);
    EXPECT_EQ(page.at("video").at("frameHeight"), 1440);
    EXPECT_EQ(page.at("echo"), nlohmann::json::array({"echo: ping", "echo: <5 bytes>"}));
    EXPECT_TRUE(page.at("failures").empty());
    EXPECT_TRUE(host.process().output().contains(QLatin1String("[Host] Connection state: connected")));

    EXPECT_EQ(host.process().terminate(), 0);
    EXPECT_TRUE(test::waitUntil([&] { return server.output().contains(QLatin1String("(bye)")); }));
}

}  // namespace
}  // namespace tovari
