/*
 * Records the input the X server delivers. The constructor opens a separate xcb connection, loads
 * key symbols, and creates and maps a 1×1 input-only override-redirect window that receives key
 * events. It then grabs the pointer and keyboard to that window. `collect` reads on a thread while
 * `act` runs, then posts a marker motion through the poster and stops when the marker arrives or
 * after 10 s. `pointer`, `keysDown` and `keyboardMapping` query the server directly. Constructor
 * failures are kept in `error_` and reported by `ready`.
 */
#include "XInputRecorder.h"

#include "platform/x11/XcbConnection.h"

#include <xcb/xcb_keysyms.h>

#include <poll.h>

#include <chrono>
#include <thread>

namespace tovari::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int16_t kMarkerY = 1079;  // the bottom row, which the tests never aim at
constexpr auto kCollectTimeout = std::chrono::seconds(10);

}  // namespace

XInputRecorder::XInputRecorder()
{
    auto opened = x11::XcbConnection::open();
    // On failure `x_` stays null, so `collect` returns nothing and `ready` fails.
    if (!opened) {
        error_ = opened.error().description.toStdString();
        return;
    }
    x_ = std::move(opened).value();
    xcb_connection_t* c = x_->get();
    symbols_ = xcb_key_symbols_alloc(c);
    // Read the keymap now: until it has been read once, xcb-keysyms ignores MappingNotify and
    // would later answer from this first, by then outdated, request.
    xcb_key_symbols_get_keysym(symbols_, xcb_get_setup(c)->min_keycode, 0);
    window_ = xcb_generate_id(c);
    // Values are listed in the order of their mask bits: override-redirect set to 1, then the
    // event mask.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
    xcb_create_window(c, 0, window_, x_->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, window_);
    grabbed_ = grab();
}

XInputRecorder::~XInputRecorder()
{
    if (symbols_)
        xcb_key_symbols_free(symbols_);
    // Closing the connection ends the grabs and destroys the window.
}

bool XInputRecorder::grab()
{
    xcb_connection_t* c = x_->get();
    // Another client may hold a grab for a moment; try for a bounded while.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    bool pointer = false;
    bool keyboard = false;
    // Each grab is retried every 20 ms until it succeeds, giving up after 5 s. A grab already held
    // is not asked for again.
    while (Clock::now() < deadline && !(pointer && keyboard)) {
        if (!pointer) {
            const auto reply = x11::take(xcb_grab_pointer_reply(
                c,
                xcb_grab_pointer(c, 0, window_,
                                 XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                nullptr));
            // A missing reply counts as a failed grab, as does any status other than success.
            pointer = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        }
        if (!keyboard) {
            const auto reply = x11::take(xcb_grab_keyboard_reply(
                c, xcb_grab_keyboard(c, 0, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
            keyboard = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        }
        if (!(pointer && keyboard))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!pointer || !keyboard)
        error_ = "cannot grab the pointer and keyboard";
    return pointer && keyboard;
}

::testing::AssertionResult XInputRecorder::ready() const
{
    if (x_ && grabbed_)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "input recorder: " << error_;
}

std::int16_t XInputRecorder::markerX()
{
    // The marker must move the pointer, or the server reports no motion.
    const std::int16_t right = static_cast<std::int16_t>(x_->screen()->width_in_pixels - 1);
    const Pointer now = pointer();
    // The marker is the rightmost pixel of row `kMarkerY`. If the pointer is already there, one
    // pixel to the left is used. For example, with a width of 1920 the marker is 1919, or 1918
    // when the pointer sits at (1919, 1079).
    return now.x == right && now.y == kMarkerY ? static_cast<std::int16_t>(right - 1) : right;
}

std::vector<XInputRecord> XInputRecorder::collect(EventPoster& poster, const std::function<void()>& act)
{
    std::vector<XInputRecord> records;
    if (!x_)
        return records;
    const std::int16_t marker = markerX();
    bool sawMarker = false;
    // Reads on its own thread, so events are handled as they come, as a live client would.
    std::thread reader([&] {
        xcb_connection_t* c = x_->get();
        pollfd fd{.fd = xcb_get_file_descriptor(c), .events = POLLIN, .revents = 0};
        const auto deadline = Clock::now() + kCollectTimeout;
        // Reading ends when the marker arrives, when the connection breaks, or when the deadline
        // passes.
        while (!sawMarker && !x_->broken()) {
            xcb_generic_event_t* event = xcb_poll_for_event(c);
            if (!event) {
                // When no event is queued, `poll` waits at most the time left, so an idle wait
                // never passes the deadline.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    break;
                ::poll(&fd, 1, static_cast<int>(left));
                continue;
            }
            // The top bit, which marks events sent with SendEvent, is cleared so those events are
            // classified like the others.
            const std::uint8_t type = event->response_type & 0x7f;
            XInputRecord record{.type = type};
            switch (type) {
            case XCB_MAPPING_NOTIFY:
                // The mapping is refreshed, so later key events are looked up in the new keymap.
                xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(event));
                break;
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE: {
                const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
                record.detail = key->detail;
                record.rootX = key->root_x;
                record.rootY = key->root_y;
                record.state = key->state;
                // The core rule: a level 2 of NoSymbol repeats level 1.
                record.keysym = (key->state & XCB_MOD_MASK_SHIFT) ? xcb_key_symbols_get_keysym(symbols_, key->detail, 1) : 0;
                if (record.keysym == 0)
                    record.keysym = xcb_key_symbols_get_keysym(symbols_, key->detail, 0);
                records.push_back(record);
                break;
            }
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE:
            case XCB_MOTION_NOTIFY: {
                // The three share their layout.
                const auto* button = reinterpret_cast<const xcb_button_press_event_t*>(event);
                record.detail = button->detail;
                record.rootX = button->root_x;
                record.rootY = button->root_y;
                record.state = button->state;
                // The marker motion itself is not recorded. Any motion landing exactly on the
                // marker's position ends reading.
                if (type == XCB_MOTION_NOTIFY && record.rootX == marker && record.rootY == kMarkerY)
                    sawMarker = true;
                else
                    records.push_back(record);
                break;
            }
            default:
                break;
            }
            // Each event is freed after handling, whether or not its type was recorded.
            std::free(event);
        }
    });
    if (act)
        act();
    // The marker is posted after `act`, and reading stops at it, so the records hold what arrived
    // before it.
    poster.post(MouseEvent{.type = EventType::mouseMoved, .location = QPointF(marker, kMarkerY)});
    reader.join();
    // When the marker does not arrive, the test fails, but the records gathered until the timeout
    // are still returned.
    EXPECT_TRUE(sawMarker) << "the posted events did not all arrive within " << kCollectTimeout.count() << " s";
    return records;
}

XInputRecorder::Pointer XInputRecorder::pointer()
{
    const auto reply = x11::take(xcb_query_pointer_reply(x_->get(), xcb_query_pointer(x_->get(), x_->root()), nullptr));
    if (!reply)
        return {};
    // A missing reply gives a pointer at (0, 0) with no buttons.
    return {reply->root_x, reply->root_y, reply->mask};
}

std::vector<std::uint8_t> XInputRecorder::keysDown()
{
    std::vector<std::uint8_t> keys;
    const auto reply = x11::take(xcb_query_keymap_reply(x_->get(), xcb_query_keymap(x_->get()), nullptr));
    if (!reply)
        return keys;
    for (int keycode = 0; keycode < 256; ++keycode) {
        // The reply is a 256-bit set, one bit per keycode. For example, keycode 38 is bit 6 of
        // byte 4.
        if (reply->keys[keycode / 8] & (1 << (keycode % 8)))
            keys.push_back(static_cast<std::uint8_t>(keycode));
    }
    return keys;
}

std::vector<std::uint32_t> XInputRecorder::keyboardMapping()
{
    const xcb_setup_t* setup = xcb_get_setup(x_->get());
    // The count covers every keycode from min to max. For example, 8 to 255 gives 248.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const auto reply = x11::take(xcb_get_keyboard_mapping_reply(
        x_->get(), xcb_get_keyboard_mapping(x_->get(), setup->min_keycode, count), nullptr));
    if (!reply)
        return {};
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    // The list is flat: each keycode has `keysyms_per_keycode` entries in turn, starting at
    // `min_keycode`.
    return {keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get())};
}

}  // namespace tovari::test
