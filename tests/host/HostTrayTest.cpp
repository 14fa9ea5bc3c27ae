// tovari-host with its face on the test display: the status item it registers with a stand-in
// tray watcher on the session bus (its icon per state, Activate opening the popover, which
// closes when the focus goes elsewhere), and,
// with no tray at all, the popover as a window at launch whose closing ends the program.
#include "DisplayInputLock.h"
#include "EventLoop.h"
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QObject>

#include <xcb/xcb.h>

#include <memory>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::HostProcess;
using test::waitUntil;

// The part of a desktop's tray that Qt asks for: the watcher, with a host said to be there.
// It keeps the services of the items that register.
class StandInWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { items_.append(service); }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

// A D-Bus call from this thread that runs the event loop while it waits (bounded).
std::optional<QDBusMessage> call(const QDBusMessage& message)
{
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message, 10000));
    if (!waitUntil([&] { return watcher.isFinished(); }, 15s) || watcher.isError())
        return std::nullopt;
    return watcher.reply();
}

// The biggest of the item's icon pixmaps (ARGB32 in network byte order).
QImage iconPixmap(const QString& service)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
    const auto reply = call(get);
    if (!reply || reply->arguments().isEmpty())
        return {};
    const QDBusArgument pixmaps = qvariant_cast<QDBusVariant>(reply->arguments().first()).variant().value<QDBusArgument>();
    QImage biggest;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> bytes;
        pixmaps.endStructure();
        if (width <= biggest.width() || bytes.size() != width * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + 4 * (y * width + x);
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        biggest = image;
    }
    pixmaps.endArray();
    return biggest;
}

// The most opaque pixel of the icon's top-right corner, where the status dot goes (the right
// quarter of the drawing, clear of the screen's frame; the tray fits it into a square).
int dotAlpha(const QImage& icon)
{
    int most = 0;
    for (int y = 0; y < icon.height() / 3; ++y) {
        for (int x = icon.width() * 4 / 5; x < icon.width(); ++x)
            most = std::max(most, qAlpha(icon.pixel(x, y)));
    }
    return most;
}

// The program's windows that are on the screen, seen from the X server.
class Display {
public:
    Display() : connection_(xcb_connect(nullptr, nullptr), xcb_disconnect) {}
    bool usable() const { return xcb_connection_has_error(connection_.get()) == 0; }

    std::vector<xcb_window_t> shownWindowsOf(qint64 pid)
    {
        xcb_connection_t* c = connection_.get();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        std::vector<xcb_window_t> shown;
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (!tree)
            return shown;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* property = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = property && xcb_get_property_value_length(property) == 4 &&
                              *static_cast<const std::uint32_t*>(xcb_get_property_value(property)) == pid;
            free(property);
            auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            if (ours && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                shown.push_back(children[i]);
            free(attributes);
        }
        free(tree);
        return shown;
    }

    // What a window manager sends when the user closes a window.
    void askToClose(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_.get());
    }

    // The window that has the keyboard focus.
    xcb_window_t focused()
    {
        auto* reply = xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr);
        const xcb_window_t window = reply ? reply->focus : xcb_window_t{XCB_NONE};
        free(reply);
        return window;
    }

    // Another application's window, mapped and given the keyboard focus; gone with `dismiss`.
    xcb_window_t focusElsewhere()
    {
        xcb_connection_t* c = connection_.get();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 40, 40, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, window);
        xcb_flush(c);
        waitUntil([&] {
            auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            return viewable;
        });
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(c);
        return window;
    }
    void dismiss(xcb_window_t window)
    {
        xcb_destroy_window(connection_.get(), window);
        xcb_flush(connection_.get());
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(connection_.get(),
                                            xcb_intern_atom(connection_.get(), 0, std::strlen(name), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return found;
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
};

QMap<QString, QString> hostEnvironment(bool hosting)
{
    return {
        {QStringLiteral("TOVARI_URL"), QStringLiteral("ws://127.0.0.1:9")},  // nobody answers: waiting
        {QStringLiteral("TOVARI_DEVICE_SECRET"), QString(64, QLatin1Char('a'))},
        {QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1")},
        {QStringLiteral("TOVARI_NO_AUTOSTART"), hosting ? QString() : QStringLiteral("1")},
    };
}

// One test: the watcher's name on the shared session bus belongs to one test at a time.
TEST(HostTray, TheStatusItemShowsTheStateAndOpensThePopoverAndWithoutATrayTheWindowDoes)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run in scripts/with-test-services";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "a session bus: run in scripts/with-test-services";
    Display display;
    ASSERT_TRUE(display.usable());
    // The keyboard focus is the display's: tests that type or click must not move it meanwhile.
    test::DisplayInputLock lock;
    ASSERT_TRUE(lock.acquire());

    // No tray: the window at once, said once; closing it ends the program.
    {
        HostProcess host(hostEnvironment(false), {});
        ASSERT_TRUE(waitUntil([&] { return display.shownWindowsOf(host.pid()).size() == 1; }, 20s)) << host.output().toStdString();
        display.askToClose(display.shownWindowsOf(host.pid()).front());
        EXPECT_EQ(host.waitForExit(), 0) << host.output().toStdString();
        // Read once it has ended: the window may be up before the pipe has been read.
        EXPECT_EQ(host.output().count(QStringLiteral("this desktop shows no tray icons")), 1) << host.output().toStdString();
    }

    StandInWatcher watcher;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllContents));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    struct Case {
        const char* state;
        bool hosting;
        bool dot;
    };
    for (const Case& c : {Case{"idle", false, false}, Case{"waiting", true, true}}) {
        SCOPED_TRACE(c.state);
        const int before = watcher.items().size();
        HostProcess host(hostEnvironment(c.hosting), {});
        ASSERT_TRUE(waitUntil([&] { return watcher.items().size() > before; }, 20s)) << host.output().toStdString();
        const QString item = watcher.items().last();
        EXPECT_TRUE(display.shownWindowsOf(host.pid()).empty()) << "no window at launch";

        const QImage icon = iconPixmap(item);
        ASSERT_FALSE(icon.isNull());
        EXPECT_GT(qAlpha(icon.pixel(icon.width() / 3, icon.height() / 2)), 0) << "the glyph is drawn";
        if (c.dot)
            EXPECT_GT(dotAlpha(icon), 200);
        else
            EXPECT_EQ(dotAlpha(icon), 0);

        QDBusMessage activate = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                               QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate << 0 << 0;
        ASSERT_TRUE(call(activate));
        // Open, and holding the focus: only then can another window take it away.
        EXPECT_TRUE(waitUntil([&] {
            const auto shown = display.shownWindowsOf(host.pid());
            return shown.size() == 1 && display.focused() == shown.front();
        }, 10s)) << "the popover opens with the keyboard focus";
        const xcb_window_t other = display.focusElsewhere();
        EXPECT_TRUE(waitUntil([&] { return display.shownWindowsOf(host.pid()).empty(); }, 10s))
            << "the popover closes when another window takes the focus";
        display.dismiss(other);
        EXPECT_EQ(host.terminate(), 0);
    }
    bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
}

}  // namespace
}  // namespace tovari

#include "HostTrayTest.moc"
