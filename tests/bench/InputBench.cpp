// Latency of remote input through the X11 backend: from a received message's bytes (decoded
// from the channel, not yet parsed) to the injected events flushed to the X server, over a
// mixed stream of moves, clicks, scrolls and keys. Prints
//   BENCH input_inject_p50_us <v> us
//   BENCH input_inject_p99_us <v> us
#include "BenchFigures.h"

#include "tovari/InputEvent.h"
#include "tovari/InputInjector.h"
#include "tovari/Platform.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One round of the stream; x and y vary from round to round so every move goes somewhere new.
std::vector<QByteArray> round(int index)
{
    const double x = 0.1 + 0.8 * ((index * 37) % 100) / 100.0;
    const double y = 0.1 + 0.8 * ((index * 53) % 100) / 100.0;
    const QByteArray at = QStringLiteral(R"("x":%1,"y":%2)").arg(x).arg(y).toUtf8();
    return {
        R"({"kind":"move",)" + at + "}",
        R"({"kind":"moveRel","dx":3.5,"dy":-2})",
        R"({"kind":"click",)" + at + R"(,"clickCount":1})",
        R"({"kind":"down",)" + at + "}",
        R"({"kind":"move",)" + at + R"(,"mods":["shift"]})",
        R"({"kind":"up"})",
        R"({"kind":"scroll","dy":-60,"dx":12.5})",
        R"({"kind":"key","keyCode":0})",
        R"({"kind":"key","keyCode":56,"down":true})",
        R"({"kind":"key","keyCode":11,"mods":["shift","cmd"]})",
        R"({"kind":"key","keyCode":56,"down":false})",
    };
}


}  // namespace

int main()
{
    using namespace tovari;
    auto opened = platform::openEventPoster();
    if (!opened) {
        std::fprintf(stderr, "no usable X display: %s\n", qUtf8Printable(opened.error().description));
        return 1;
    }
    std::shared_ptr<EventPoster> poster = std::move(opened).value();
    if (!poster->isTrusted()) {
        std::fprintf(stderr, "no usable XTest on the display\n");
        return 1;
    }
    InputInjector injector(QRectF(0, 0, 1920, 1080), poster);
    constexpr int kWarmUpRounds = 20;
    constexpr int kRounds = 500;
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(kRounds) * 11);
    for (int index = 0; index < kWarmUpRounds + kRounds; ++index) {
        for (const QByteArray& message : round(index)) {
            const auto start = Clock::now();
            if (const auto event = InputEvent::decode(message))
                injector.handle(*event);
            const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            if (index >= kWarmUpRounds)
                micros.push_back(elapsed);
        }
    }
    injector.releaseAll();
    std::printf("BENCH input_inject_p50_us %.1f us\n", bench::percentile(micros, 0.50));
    std::printf("BENCH input_inject_p99_us %.1f us\n", bench::percentile(micros, 0.99));
    return 0;
}
