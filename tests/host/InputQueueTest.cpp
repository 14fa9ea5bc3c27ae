// Remote input on its own thread: events land in arrival order, and a session that ends lets
// go of what it held and drops what was still queued for it.
#include "InputQueue.h"

#include "tovari/InputInjector.h"

#include "EventLoop.h"
#include "Printers.h"
#include "RecordingEventPoster.h"

#include <gtest/gtest.h>

namespace tovari {
namespace {

using test::RecordingEventPoster;

// Dereferences the decoded result without checking, so every literal passed here must be one that
// InputEvent::decode accepts.
InputEvent wire(const char* json)
{
    return *InputEvent::decode(QByteArray(json));
}

TEST(InputQueue, InjectsInArrivalOrderOffTheCallersThread)
{
    auto poster = std::make_shared<RecordingEventPoster>();
    InputQueue queue;
    // No injector is set yet, and the expected list below has no keyCode 1, so this event must
    // leave no trace even once an injector arrives.
    queue.handle(wire(R"({"kind":"key","keyCode":1})"));  // no injector yet: dropped
    queue.setInjector(std::make_unique<InputInjector>(QRectF(0, 0, 100, 100), poster));
    queue.handle(wire(R"({"kind":"text","text":"ab"})"));
    queue.handle(wire(R"({"kind":"key","keyCode":2})"));
    std::vector<test::PostedEvent> seen;
    // waitUntil polls while take() drains what the poster has recorded so far; appending each
    // batch to seen keeps the order in which events were posted.
    ASSERT_TRUE(test::waitUntil([&] {
        auto more = poster->take();
        seen.insert(seen.end(), more.begin(), more.end());
        return seen.size() >= 6;
    }));
    // Text "ab" becomes a down and an up per character, with virtual key 0 and the character as
    // its string; a key with no "down" field becomes a press and a release. That gives 2 × 2 + 2 =
    // 6 events.
    const std::vector<test::PostedEvent> expected{
        KeyboardEvent{.virtualKey = 0, .keyDown = true, .unicodeString = u"a"},
        KeyboardEvent{.virtualKey = 0, .keyDown = false, .unicodeString = u"a"},
        KeyboardEvent{.virtualKey = 0, .keyDown = true, .unicodeString = u"b"},
        KeyboardEvent{.virtualKey = 0, .keyDown = false, .unicodeString = u"b"},
        KeyboardEvent{.virtualKey = 2, .keyDown = true, .flags = EventFlags{0}},
        KeyboardEvent{.virtualKey = 2, .keyDown = false, .flags = EventFlags{0}},
    };
    // Comparing the whole vector also checks the order: the text events come before the key, as
    // they were handed in.
    EXPECT_EQ(seen, expected);
}

TEST(InputQueue, ClearLetsGoOfHeldKeysAndLaterEventsFindNoInjector)
{
    auto poster = std::make_shared<RecordingEventPoster>();
    InputQueue queue;
    queue.setInjector(std::make_unique<InputInjector>(QRectF(0, 0, 100, 100), poster));
    // With "down":true only the press is posted, so collect(1) is enough before clearing.
    queue.handle(wire(R"({"kind":"key","keyCode":56,"down":true})"));
    std::vector<test::PostedEvent> seen;
    const auto collect = [&](std::size_t count) {
        return test::waitUntil([&] {
            auto more = poster->take();
            seen.insert(seen.end(), more.begin(), more.end());
            return seen.size() >= count;
        });
    };
    ASSERT_TRUE(collect(1));
    // The clear must release key 56, and that release is the second expected event.
    queue.clear();
    // The expected list has no keyCode 3, so this event must be dropped.
    queue.handle(wire(R"({"kind":"key","keyCode":3})"));  // after the session ended
    ASSERT_TRUE(collect(2));
    // After the release has arrived, the queue gets time to post anything late; a keyCode 3 press
    // and release would make seen four long.
    test::runEventLoopFor(std::chrono::milliseconds(100));  // room for anything that should not come
    const auto late = poster->take();
    seen.insert(seen.end(), late.begin(), late.end());
    const std::vector<test::PostedEvent> expected{KeyboardEvent{.virtualKey = 56, .keyDown = true, .flags = EventFlags{0}},
                                                  KeyboardEvent{.virtualKey = 56, .keyDown = false, .flags = EventFlags{0}}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tovari
