// How long the decoders of outside input take over one 1 MiB frame (the server's limit) of
// each shape that is hard on a JSON reader, through the real decoders: the wire records, the
// server's rooms, presence answers and the backend's answers. Prints one figure per shape,
//   BENCH json_decode_1mib_<shape>_ms <v> ms
// the slowest of them,
//   BENCH json_decode_1mib_worst_ms <v> ms
// and how much slower the steepest shape gets from a quarter of the size to the whole (about
// 4 when the decoders are linear, 16 when quadratic),
//   BENCH json_decode_1mib_over_256kib_max_ratio <v> x
//
// The worst shapes are the presence ones, trading places from run to run: a request naming
// ~157,000 distinct rooms through the server (`presence_request_server`), which reads them all
// and writes an answer more than twice the size, and an answer of ~91,000 rooms
// (`many_keys_presence_answer`). Objects of ~120,000 distinct keys through the other decoders
// (`many_keys_*`) come next; they were the worst by far, at about half a minute per frame,
// while objects were read into an insertion-ordered list that scans its keys on every insert.
// Nesting stops at json::kMaxDepth, so the deep shapes are refused at once.
#include "BenchFigures.h"

#include "SignalingRooms.h"
#include "backend/BackendSession.h"
#include "signaling/PresenceJson.h"
#include "tovari/AccountStore.h"
#include "tovari/FileTransfer.h"
#include "tovari/ICEConfiguration.h"
#include "tovari/InputEvent.h"
#include "tovari/SignalMessage.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype kMiB = 1024 * 1024;

// `head`, then `item(i)` joined by `separator` for as long as `tail` still fits, then `tail`,
// padded with blanks to exactly `size` bytes.
QByteArray frame(qsizetype size, const QByteArray& head, const std::function<QByteArray(int)>& item,
                 const QByteArray& separator, const QByteArray& tail)
{
    QByteArray bytes = head;
    bytes.reserve(size);
    for (int i = 0;; ++i) {
        const QByteArray next = (i == 0 ? QByteArray() : separator) + item(i);
        if (bytes.size() + next.size() + tail.size() > size)
            break;
        bytes += next;
    }
    bytes += tail;
    bytes += QByteArray(size - bytes.size(), ' ');
    return bytes;
}

// Short distinct names: base 36 counters, upper case so that none is a record's field.
QByteArray name(int i)
{
    return QByteArray::number(i, 36).toUpper();
}

QByteArray manyKeys(qsizetype size, const QByteArray& head, const QByteArray& value, const QByteArray& tail = "}")
{
    return frame(size, head, [&](int i) { return '"' + name(i) + "\":" + value; }, ",", tail);
}

// Balanced nesting as deep as `size` bytes allow.
QByteArray nested(qsizetype size, const QByteArray& head, const QByteArray& open, const QByteArray& close,
                  const QByteArray& tail)
{
    const qsizetype depth = (size - head.size() - tail.size()) / (open.size() + close.size());
    const QByteArray bytes = head + open.repeated(depth) + close.repeated(depth) + tail;
    return bytes + QByteArray(size - bytes.size(), ' ');
}

// `head`, `filler` repeated to fill the frame, `tail`.
QByteArray filled(qsizetype size, const QByteArray& head, char filler, const QByteArray& tail)
{
    return head + QByteArray(size - head.size() - tail.size(), filler) + tail;
}

// Records the server's answers; it answers a presence request with one frame.
class CountingConnection final : public tovari::server::Connection {
public:
    void sendText(const QByteArray& utf8) override { sent += utf8.size(); }
    void sendBinary(const QByteArray& bytes) override { sent += bytes.size(); }
    void close(std::uint16_t) override {}
    qsizetype sent = 0;
};

struct Shape {
    const char* name;
    QByteArray bytes;
    // Decodes the bytes once; true when the record was accepted.
    std::function<bool(const QByteArray&)> decode;
};

bool signal(const QByteArray& bytes)
{
    return tovari::SignalMessage::decode(bytes).has_value();
}

// Every shape as a frame of `size` bytes.
std::vector<Shape> shapes(qsizetype size)
{
    using namespace tovari;
    const auto input = [](const QByteArray& bytes) { return InputEvent::decode(bytes).has_value(); };
    const auto fileControl = [](const QByteArray& bytes) {
        return FileTransfer::Control::decode(QString::fromUtf8(bytes)).has_value();
    };
    const auto ice = [](const QByteArray& bytes) { return ICEConfiguration::decode(bytes).has_value(); };
    const auto presenceAnswer = [](const QByteArray& bytes) { return !presenceJson::decodeAnswer(bytes).isEmpty(); };
    const auto session = [](const QByteArray& bytes) { return BackendSession::decode(bytes, 0).has_value(); };
    const auto devices = [](const QByteArray& bytes) {
        try {
            const auto decoded = AccountStore::decodeDevices(bytes);
            return decoded && !decoded->empty();
        } catch (const BackendError&) {
            return false;
        }
    };
    const auto server = [](const QByteArray& bytes) {
        server::SignalingRooms rooms;
        CountingConnection asker;
        rooms.received(asker, bytes, true);
        return asker.sent > 0;
    };
    const auto repeat = [size](const QByteArray& head, const QByteArray& item, const QByteArray& separator,
                               const QByteArray& tail) {
        return frame(size, head, [&](int) { return item; }, separator, tail);
    };

    const QByteArray device =
        R"({"id":"5f0c6a2e-1b7d-4c1a-9f43-2d8e7b6a1c90","device_id":"d","name":"n","platform":"linux",)"
        R"("revoked_at":null})";
    return {
        // Many distinct keys in one object, through every decoder that reads an object.
        {"many_keys_signal", manyKeys(size, R"({"type":"bye",)", "0"), signal},
        {"many_keys_input", manyKeys(size, R"({"kind":"up",)", "0"), input},
        {"many_keys_file_control", manyKeys(size, R"({"kind":"end",)", "0"), fileControl},
        {"many_keys_ice", manyKeys(size, R"({"servers":[],"forceRelay":true,)", "0"), ice},
        {"many_keys_session",
         manyKeys(size, R"({"access_token":"a","refresh_token":"r","expires_in":60,"user":{"id":"u",)", "0", "}}"),
         session},
        {"many_keys_presence_answer", manyKeys(size, R"({"type":"presence","online":{)", "true", "}}"),
         presenceAnswer},
        {"many_keys_server", manyKeys(size, R"({"type":"presence",)", "0"), server},
        // A presence request naming as many distinct rooms as fit: the server answers for each.
        {"presence_request_server",
         frame(size, R"({"type":"presence","rooms":[)", [](int i) { return '"' + name(i) + '"'; }, ",", "]}"),
         server},
        // One key over and over: the reader keeps the last.
        {"duplicate_keys", repeat(R"({"type":"bye",)", R"("a":0)", ",", "}"), signal},
        // Nesting as deep as the frame allows, in an unknown key and in a known one.
        {"deep_arrays", nested(size, R"({"type":"bye","x":)", "[", "]", "}"), signal},
        {"deep_objects", nested(size, R"({"type":"bye","x":)", R"({"a":)", "}", "}"), signal},
        {"deep_ice_servers", nested(size, R"({"type":"ice-servers","iceServers":)", "[", "]", "}"), signal},
        // Long texts: escapes of every length, plain text, a long key.
        {"escaped_string", repeat(R"({"type":"offer","sdp":")", R"(\u00e9)", "", R"("})"), signal},
        {"surrogate_pairs", repeat(R"({"type":"offer","sdp":")", R"(\ud83d\ude00)", "", R"("})"), signal},
        {"short_escapes", repeat(R"({"type":"offer","sdp":")", R"(\"\\\n)", "", R"("})"), signal},
        {"plain_string", repeat(R"({"type":"offer","sdp":")", "v=0 ", "", R"("})"), signal},
        {"long_key", filled(size, R"({"type":"bye",")", 'k', R"(":0})"), signal},
        // Many small values.
        {"number_array", repeat(R"({"type":"bye","x":[)", "0", ",", "]}"), signal},
        {"float_array", repeat(R"({"type":"bye","x":[)", "1e-5", ",", "]}"), signal},
        {"empty_object_array", repeat(R"({"type":"bye","x":[)", "{}", ",", "]}"), signal},
        {"string_array_mods", repeat(R"({"kind":"key","mods":[)", R"("")", ",", "]}"), input},
        {"ice_server_list", repeat(R"({"servers":[)", R"({"urls":["a"]})", ",", R"(],"forceRelay":true})"), ice},
        {"device_rows", repeat("[", device, ",", "]"), devices},
        // Numbers as long as the frame: the float reader sees every digit.
        {"long_integer", filled(size, R"({"type":"candidate","sdpMLineIndex":)", '9', "}"), signal},
        {"long_fraction", filled(size, R"({"type":"candidate","sdpMLineIndex":0.)", '1', "}"), signal},
        {"long_exponent", filled(size, R"({"type":"candidate","sdpMLineIndex":1e)", '0', "}"), signal},
        {"whitespace", filled(size, R"({"type":"bye")", ' ', "}"), signal},
    };
}

struct Timing {
    double medianMs = 0;
    double fastestMs = 0;
    bool accepted = false;
};

// Wall time of a few decodes; a decode that takes over a second is not repeated.
Timing time(const Shape& shape)
{
    constexpr int kRuns = 7;
    std::vector<double> samples;
    Timing timing;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        timing.accepted = shape.decode(shape.bytes);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (samples.back() > 1000)
            break;
    }
    timing.medianMs = tovari::bench::percentile(samples, 0.5);
    timing.fastestMs = *std::min_element(samples.cbegin(), samples.cend());
    return timing;
}

}  // namespace

int main()
{
    // Every shape again at a quarter of the size: a linear decoder takes about a quarter of
    // the time there, a quadratic one a sixteenth. The fastest runs are compared, as the
    // least disturbed by whatever else the machine does; shapes decoded in under 10 ms are
    // left out, their times being mostly noise.
    constexpr qsizetype kQuarter = kMiB / 4;
    constexpr double kComparedFromMs = 10.0;
    const std::vector<Shape> full = shapes(kMiB);
    const std::vector<Shape> quarter = shapes(kQuarter);
    double worst = 0;
    const char* worstName = "";
    double steepest = 0;
    const char* steepestName = "";
    for (std::size_t i = 0; i < full.size(); ++i) {
        const Shape& shape = full[i];
        if (shape.bytes.size() != kMiB || quarter[i].bytes.size() != kQuarter) {
            std::fprintf(stderr, "%s: frame of the wrong size\n", shape.name);
            return 1;
        }
        const Timing whole = time(shape);
        const Timing part = time(quarter[i]);
        std::printf("BENCH json_decode_1mib_%s_ms %.1f ms\n", shape.name, whole.medianMs);
        std::fflush(stdout);
        const double growth = part.fastestMs > 0 ? whole.fastestMs / part.fastestMs : 0;
        std::fprintf(stderr, "%s: %s; fastest %.1f ms, %.1f ms for a quarter of the size (x%.1f)\n", shape.name,
                     whole.accepted ? "accepted" : "refused", whole.fastestMs, part.fastestMs, growth);
        if (whole.medianMs > worst) {
            worst = whole.medianMs;
            worstName = shape.name;
        }
        if (whole.fastestMs >= kComparedFromMs && growth > steepest) {
            steepest = growth;
            steepestName = shape.name;
        }
    }
    std::printf("BENCH json_decode_1mib_worst_ms %.1f ms\n", worst);
    std::printf("BENCH json_decode_1mib_over_256kib_max_ratio %.1f x\n", steepest);
    std::fprintf(stderr, "slowest shape: %s; steepest growth: %s\n", worstName, steepestName);
    return 0;
}
