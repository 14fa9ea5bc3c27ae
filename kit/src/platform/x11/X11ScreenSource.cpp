// The X11 screen source: RandR 1.5 monitors as displays, MIT-SHM for the pictures, DAMAGE to
// know when the picture changed, XFixes for the pointer image, XInput 2 raw motion to know when
// the pointer moved, all over XCB. A still desktop sends no event, so an idle capture sleeps.
#include "platform/x11/X11ScreenSource.h"

#include "capture/CursorOverlay.h"
#include "platform/x11/XcbConnection.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tovari::x11 {
namespace {

using capture::BgrxImage;
using capture::Monitor;
using capture::ScreenGrab;
using capture::ScreenSource;
using capture::drawCursor;
using capture::CursorImage;
using Clock = std::chrono::steady_clock;

// The monitor list and the pointer are re-read this often even when no event came: RandR sends
// none when monitors are defined or deleted (only when the screen or an output changes), and a
// warped pointer sends no raw motion.
constexpr auto kMonitorCheckInterval = std::chrono::seconds(1);

// Only a failed GetMonitors reply is an error. Without RandR, or below 1.5, the whole root window
// is the one primary monitor, with the root as its id. A RandR monitor's id is its name atom.
Result<std::vector<Monitor>> listMonitors(XcbConnection& x)
{
    xcb_connection_t* c = x.get();
    const Monitor wholeScreen{x.root(), QRect(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels), true};
    if (!x.hasExtension(&xcb_randr_id))
        return std::vector<Monitor>{wholeScreen};
    // The server answers with the version it supports, which may be lower than the 1.5 asked for.
    const auto version = take(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5))
        return std::vector<Monitor>{wholeScreen};
    // The final 1 asks for active monitors only.
    const auto reply = take(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr));
    if (!reply) {
        return Error{x.broken() ? QStringLiteral("The connection to the X display broke")
                                : QStringLiteral("The X display did not list its monitors")};
    }
    std::vector<Monitor> monitors;
    // Monitors of zero width or height are left out, so the list may come back empty.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        if (info->width > 0 && info->height > 0)
            monitors.push_back({info->name, QRect(info->x, info->y, info->width, info->height), info->primary != 0});
    }
    // The main display comes first, as users expect of "the first display".
    std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    return monitors;
}

// Whether pictures of this server come as 32 bits per pixel, B, G, R, x in memory.
bool hasBgrxPixels(XcbConnection& x)
{
    // The first pixmap format whose depth matches the root depth decides; a depth of 24 may still
    // be stored in 32 bits per pixel, which is what is needed here.
    const xcb_setup_t* setup = xcb_get_setup(x.get());
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    const uint8_t depth = x.screen()->root_depth;
    if (depth != 24 && depth != 32)
        return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel == 32;
    }
    return false;
}

// Captures one monitor. open() must succeed before poll(), wakeup() or capture() are called.
// poll() turns queued events into the flags below and says whether a new picture is due; wakeup()
// tells the caller which descriptor to wait on and until when; capture() reads the pixels and
// draws the pointer into them.
class X11ScreenGrab final : public ScreenGrab {
public:
    X11ScreenGrab(std::shared_ptr<XcbConnection> x, const Monitor& monitor) : x_(std::move(x)), monitor_(monitor) {}

    // The destroy and detach requests are flushed before shmdt, so they reach the server while the
    // connection is still in use. The segment was marked for removal in attachSharedMemory and
    // disappears once both sides have detached.
    ~X11ScreenGrab() override
    {
        xcb_connection_t* c = x_->get();
        if (damage_)
            xcb_damage_destroy(c, damage_);
        if (region_)
            xcb_xfixes_destroy_region(c, region_);
        if (segment_)
            xcb_shm_detach(c, segment_);
        xcb_flush(c);
        if (shared_)
            shmdt(shared_);
    }

    Result<void> open()
    {
        xcb_connection_t* c = x_->get();
        if (!hasBgrxPixels(*x_)) {
            return Error{QStringLiteral("Only 24- and 32-bit TrueColor X displays can be captured")};
        }
        if (!x_->hasExtension(&xcb_damage_id) || !x_->hasExtension(&xcb_xfixes_id)) {
            return Error{QStringLiteral("The X display lacks the DAMAGE or XFIXES extension")};
        }
        // Both extensions must be told the version we speak before any other request.
        take(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        take(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        // Event codes of an extension are offsets from the first_event the server assigned to it;
        // takeEvents compares against these bases.
        damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
        fixesEvent_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;

        damage_ = xcb_generate_id(c);
        // With NON_EMPTY the server sends one notify when the damage turns non-empty, and no
        // further notify until damageTouchesMonitor empties it again.
        xcb_damage_create(c, damage_, x_->root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        region_ = xcb_generate_id(c);
        // An empty region that damageTouchesMonitor fills with the accumulated damage.
        xcb_xfixes_create_region(c, region_, 0, nullptr);
        xcb_xfixes_select_cursor_input(c, x_->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        selectMonitorChanges();
        selectPointerMotion();
        attachSharedMemory();
        nextCheck_ = Clock::now() + kMonitorCheckInterval;
        // The stride is width × 4: four bytes per pixel and no padding. The pixels are set by each
        // capture().
        image_ = {nullptr, monitor_.frame.width() * 4, monitor_.frame.width(), monitor_.frame.height()};
        // The requests above are unchecked, so the only failure seen here is a broken connection.
        if (x_->broken())
            return Error{QStringLiteral("The connection to the X display broke")};
        return {};
    }

    Status poll() override
    {
        xcb_connection_t* c = x_->get();
        // first_ makes the first poll report a change, so a picture is taken at once.
        bool changed = first_;
        first_ = false;
        takeEvents(xcb_poll_for_event);
        if (x_->broken())
            return Status::disconnected;

        const auto now = Clock::now();
        const bool checkDue = now >= nextCheck_;
        // The monitor is gone when the list fails, or when no entry has both its id and its frame.
        // A moved or resized monitor therefore counts as gone too.
        if (checkDue || monitorsChanged_) {
            monitorsChanged_ = false;
            nextCheck_ = now + kMonitorCheckInterval;
            const auto monitors = listMonitors(*x_);
            if (x_->broken())
                return Status::disconnected;
            const bool present = monitors && std::any_of(monitors->begin(), monitors->end(), [&](const Monitor& m) {
                return m.id == monitor_.id && m.frame == monitor_.frame;
            });
            if (!present)
                return Status::monitorGone;
        }
        if (damaged_) {
            damaged_ = false;
            // Damage wholly outside this monitor's frame is dropped.
            changed = damageTouchesMonitor() || changed;
        }

        // Asked when it may have moved, and whenever a picture is due anyway.
        if (pointerMoved_ || changed || checkDue || !rawMotion_) {
            pointerMoved_ = false;
            const auto pointer = take(xcb_query_pointer_reply(c, xcb_query_pointer(c, x_->root()), nullptr));
            if (!pointer)
                return x_->broken() ? Status::disconnected : Status::unchanged;
            const QPoint position(pointer->root_x, pointer->root_y);
            if (position != pointer_) {
                // The old position counts too: a pointer that leaves the monitor has to be erased
                // from the picture. Example: frame 0..1919, a 16×16 cursor moving from x 1910 to x
                // 1950. Only the old rectangle touches the frame, and the picture changes.
                changed = changed || cursorTouchesMonitor(pointer_) || cursorTouchesMonitor(position);
                pointer_ = position;
            }
        }
        if (cursorStale_) {
            refreshCursor();
            changed = changed || cursorTouchesMonitor(pointer_);
        }
        return changed ? Status::changed : Status::unchanged;
    }

    // An empty answer means there is nothing to wait on, and the caller polls at the frame rate.
    // Pending work asks for an immediate poll. Otherwise the caller sleeps until an event or the
    // next monitor check.
    Wakeup wakeup() override
    {
        xcb_connection_t* c = x_->get();
        xcb_flush(c);
        // Events read while waiting for replies wait in XCB's queue, not on the socket.
        takeEvents(xcb_poll_for_queued_event);
        if (!rawMotion_)
            return {};
        if (damaged_ || pointerMoved_ || monitorsChanged_ || cursorStale_ || x_->broken())
            return {xcb_get_file_descriptor(c), Clock::now()};
        return {xcb_get_file_descriptor(c), nextCheck_};
    }

    const BgrxImage* capture() override
    {
        xcb_connection_t* c = x_->get();
        const QRect& frame = monitor_.frame;
        std::uint8_t* pixels = nullptr;
        if (shared_) {
            // Through MIT-SHM the reply carries no pixels: the server writes them into the segment
            // at offset 0. ~0u asks for every plane.
            const auto reply = take(xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, x_->root(), static_cast<int16_t>(frame.x()), static_cast<int16_t>(frame.y()),
                                  static_cast<uint16_t>(frame.width()), static_cast<uint16_t>(frame.height()), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
                nullptr));
            if (!reply)
                return nullptr;
            pixels = shared_;
        } else {
            // Without shared memory the picture travels through the socket: slower, still right.
            const auto reply = take(xcb_get_image_reply(
                c,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_->root(), static_cast<int16_t>(frame.x()),
                              static_cast<int16_t>(frame.y()), static_cast<uint16_t>(frame.width()),
                              static_cast<uint16_t>(frame.height()), ~0u),
                nullptr));
            // A reply shorter than stride × height rows is refused, and nothing is read past its
            // end.
            const std::size_t bytes = static_cast<std::size_t>(image_.stride) * static_cast<std::size_t>(image_.height);
            if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes)
                return nullptr;
            // The pixels are copied into copy_, which lives as long as the grab, so the returned
            // image stays valid after this call. The shared segment likewise holds only the latest
            // picture.
            copy_.assign(xcb_get_image_data(reply.get()), xcb_get_image_data(reply.get()) + bytes);
            pixels = copy_.data();
        }
        // The cursor's top-left corner is the pointer minus the hotspot, in monitor coordinates.
        // Example: pointer (2000, 300), hotspot (4, 4), frame at (1920, 0) give (76, 296).
        if (!cursor_.empty())
            drawCursor(pixels, image_.stride, image_.width, image_.height,
                       CursorImage{cursor_.data(), cursorSize_.width(), cursorSize_.height()},
                       pointer_.x() - cursorHotspot_.x() - frame.x(), pointer_.y() - cursorHotspot_.y() - frame.y());
        image_.pixels = pixels;
        return &image_;
    }

private:
    // Notes what the events waiting in XCB say; `next` reads either the socket too or not.
    void takeEvents(xcb_generic_event_t* (*next)(xcb_connection_t*))
    {
        xcb_connection_t* c = x_->get();
        while (const auto event = take(next(c))) {
            // Masking with 0x7f clears the bit the server sets on events sent through SendEvent.
            const uint8_t type = event->response_type & 0x7f;
            if (type == damageEvent_ + XCB_DAMAGE_NOTIFY)
                damaged_ = true;
            else if (type == fixesEvent_ + XCB_XFIXES_CURSOR_NOTIFY)
                cursorStale_ = true;
            else if (randrEvent_ != 0
                     && (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent_ + XCB_RANDR_NOTIFY))
                monitorsChanged_ = true;
            else if (type == XCB_GE_GENERIC && rawMotion_
                     && reinterpret_cast<const xcb_ge_generic_event_t*>(event.get())->extension == xinputOpcode_)
                pointerMoved_ = true;
        }
    }

    // The screen's size, a mode or an output changing is told at once; monitors defined by
    // hand are not (see kMonitorCheckInterval).
    void selectMonitorChanges()
    {
        xcb_connection_t* c = x_->get();
        if (!x_->hasExtension(&xcb_randr_id))
            return;
        // The version query has to come before any other RandR request. Any reply is enough to
        // select events.
        const auto version = take(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        if (!version)
            return;
        randrEvent_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
        xcb_randr_select_input(c, x_->root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                   | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }

    // Raw motion of every pointer, whatever window it is over and whoever grabbed it. Without
    // XInput 2 the pointer is asked for at every poll and the capture polls at the frame rate.
    void selectPointerMotion()
    {
        xcb_connection_t* c = x_->get();
        if (!x_->hasExtension(&xcb_input_id))
            return;
        const auto version = take(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (!version || version->major_version < 2)
            return;
        // The request takes a mask header followed by its mask words. Here mask_len 1 means one
        // 32-bit word.
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        xcb_input_xi_select_events(c, x_->root(), 1, &mask.head);
        xinputOpcode_ = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
        rawMotion_ = true;
    }

    void attachSharedMemory()
    {
        xcb_connection_t* c = x_->get();
        if (!x_->hasExtension(&xcb_shm_id))
            return;
        // Four bytes per pixel of the frame, e.g. 1920 × 1080 × 4 = 8,294,400 bytes.
        const std::size_t bytes = static_cast<std::size_t>(monitor_.frame.width()) * monitor_.frame.height() * 4;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return;
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return;
        }
        const xcb_shm_seg_t segment = xcb_generate_id(c);
        // A checked request shows now whether the server can attach the segment. Without the
        // check, a refusal would surface only as a failed capture.
        const auto failure = take(xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(id), 0)));
        // Marked for removal at once: it disappears with the last detach, even if we crash.
        shmctl(id, IPC_RMID, nullptr);
        if (failure) {
            shmdt(address);
            return;
        }
        segment_ = segment;
        shared_ = static_cast<std::uint8_t*>(address);
    }

    // The subtract moves all accumulated damage into region_ and empties the damage object, which
    // lets the next notify come. A failed fetch counts as a change.
    bool damageTouchesMonitor()
    {
        xcb_connection_t* c = x_->get();
        xcb_damage_subtract(c, damage_, XCB_NONE, region_);
        const auto region = take(xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
        if (!region)
            return true;
        const xcb_rectangle_t* rectangles = xcb_xfixes_fetch_region_rectangles(region.get());
        const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
        for (int i = 0; i < count; ++i) {
            if (monitor_.frame.intersects(QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height)))
                return true;
        }
        return false;
    }

    bool cursorTouchesMonitor(QPoint position) const
    {
        // With no cursor image there is nothing drawn, so the pointer's position cannot change the
        // picture.
        if (cursor_.empty())
            return false;
        return monitor_.frame.intersects(QRect(position - cursorHotspot_, cursorSize_));
    }

    void refreshCursor()
    {
        xcb_connection_t* c = x_->get();
        cursorStale_ = false;
        // The list is cleared before the reply is checked, so a failed or empty image leaves no
        // cursor drawn rather than a stale one.
        const auto reply = take(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        cursor_.clear();
        if (!reply || reply->width == 0 || reply->height == 0)
            return;
        const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
        // One 32-bit value per pixel, width × height of them, row by row.
        cursor_.assign(pixels, pixels + static_cast<std::size_t>(reply->width) * reply->height);
        cursorSize_ = QSize(reply->width, reply->height);
        cursorHotspot_ = QPoint(reply->xhot, reply->yhot);
    }

    std::shared_ptr<XcbConnection> x_;
    Monitor monitor_;
    bool first_ = true;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;
    uint8_t damageEvent_ = 0;
    uint8_t fixesEvent_ = 0;
    uint8_t randrEvent_ = 0;
    uint8_t xinputOpcode_ = 0;
    bool rawMotion_ = false;
    bool damaged_ = false;
    bool pointerMoved_ = false;
    bool monitorsChanged_ = false;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t* shared_ = nullptr;
    std::vector<std::uint8_t> copy_;
    BgrxImage image_;
    // Far outside any screen, so the first pointer query always counts as a move.
    QPoint pointer_{-1'000'000, -1'000'000};
    // True from the start, so the first poll fetches the cursor image.
    bool cursorStale_ = true;
    std::vector<std::uint32_t> cursor_;
    QSize cursorSize_;
    QPoint cursorHotspot_;
    // When monitors and the pointer are next re-read with no event to prompt it; wakeup() uses it
    // as the deadline.
    Clock::time_point nextCheck_;
};

// Every grab opened here shares this one connection with the source.
class X11ScreenSource final : public ScreenSource {
public:
    explicit X11ScreenSource(std::shared_ptr<XcbConnection> x) : x_(std::move(x)) {}

    Result<std::vector<Monitor>> monitors() override { return listMonitors(*x_); }

    // The grab is returned only once open() has succeeded. A failed grab is destroyed here, and
    // its destructor frees whatever open() had created.
    Result<std::unique_ptr<ScreenGrab>> open(const Monitor& monitor) override
    {
        auto grab = std::make_unique<X11ScreenGrab>(x_, monitor);
        if (auto opened = grab->open(); !opened)
            return opened.error();
        return std::unique_ptr<ScreenGrab>(std::move(grab));
    }

private:
    std::shared_ptr<XcbConnection> x_;
};

}  // namespace

Result<std::unique_ptr<ScreenSource>> openScreenSource()
{
    // Every source and grab opened from here on shares this one connection.
    auto connection = XcbConnection::open();
    if (!connection)
        return connection.error();
    return std::unique_ptr<ScreenSource>(std::make_unique<X11ScreenSource>(std::move(connection).value()));
}

}  // namespace tovari::x11
