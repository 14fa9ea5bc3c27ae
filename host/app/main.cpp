// tovari-host: makes this computer reachable from its owner's paired tablet. Runs the host
// controller with its tray icon (or without any window: --headless), or answers a running host's
// questions from the command line (status, approve, deny, disconnect).
#include "AllocatorPolicy.h"
#include "HostControl.h"
#include "HostShell.h"
#include "HostViewModel.h"
#include "Snapshots.h"

#include "tovari/AccountStore.h"
#include "tovari/Analytics.h"
#include "tovari/AppInfo.h"
#include "tovari/Platform.h"
#include "tovari/ShutdownSignals.h"
#include "tovari/TransportPolicy.h"
#include "tovari/SignalingClient.h"
#include "tovari/UserDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

using namespace tovari;
using namespace std::chrono_literals;

namespace {

const char kUsage[] = R"(Usage: tovari-host [--headless]
       tovari-host status | approve KEY | deny KEY | disconnect

Makes this computer reachable from its owner's paired tablet: streams the X display (and, if
asked, the computer's sound), takes the tablet's pointer, keys and typed text, keeps the
clipboards in step and moves files both ways. A new tablet must be approved once.

Without --headless it shows a tray icon whose panel starts and stops hosting, approves new
tablets, signs in and opens the activity log and the settings (a desktop without a tray gets
the panel as a window; closing it quits).

Options:
  --headless       run without any window or tray icon (answer approvals with the commands below)
  -h, --help       show this help

Commands, answered by the host already running for this user:
  status           what the host is doing, and the device waiting for approval with its KEY
  approve KEY      admit the device waiting for approval
  deny KEY         refuse it
  disconnect       end the current client's session

Environment (a flag is on only when its value is exactly 1):
  DISPLAY               the X11 display to share and control (required)
  TOVARI_URL            signaling server address (wss:, or ws: to this computer)
  TOVARI_EMAIL          account e-mail for an unattended sign-in (with TOVARI_PASSWORD)
  TOVARI_PASSWORD       account password for an unattended sign-in (with TOVARI_EMAIL)
  TOVARI_NO_AUTOSTART   flag: do not start hosting at launch
  TOVARI_AUDIO          flag: share the computer's sound even when the preference is off
  TOVARI_AUTO_APPROVE   flag: admit every client of the signed-in account without asking
  TOVARI_DEVICE_SECRET  this computer's device secret, instead of the one in the keyring
  TOVARI_LOGFILE        file that receives every activity-log line (emptied at start)
  TOVARI_SENDFILE       file sent to each client when its file channel opens
  TOVARI_STUN           extra STUN server URLs, comma-separated
  TOVARI_TURN           TURN server URLs, comma-separated
  TOVARI_TURN_USER      TURN user name
  TOVARI_TURN_PASS      TURN password
  TOVARI_FORCE_RELAY    flag: relayed connections only
  TOVARI_SUPABASE_URL   account backend address (https:, or http: to this computer)
  TOVARI_SUPABASE_KEY   account backend API key
  TOVARI_MEM_SESSION    flag: keep the signed-in session in memory only
  TOVARI_CA_FILE        PEM file of certificate authorities to trust beside the system's
  TOVARI_POSTHOG_KEY    analytics project key (empty: no analytics)
  TOVARI_POSTHOG_HOST   analytics address
  TOVARI_SNAPSHOT_DIR   render pictures of the interface into this folder, then quit (not with --headless)
)";

void printLine(std::FILE* stream, const QString& line)
{
    std::fprintf(stream, "%s\n", line.toUtf8().constData());
    std::fflush(stream);
}

int fail(const QString& why, int code = 1)
{
    printLine(stderr, QStringLiteral("tovari-host: ") + why);
    return code;
}

// status, approve, deny, disconnect: one question to the running host.
int ask(int argc, char** argv, const QStringList& command)
{
    QCoreApplication application(argc, argv);
    const auto answer = HostControl::request(command, 5s);
    if (!answer)
        return fail(answer.error().description, 2);
    printLine(answer->done ? stdout : stderr, answer->text);
    return answer->done ? 0 : 1;
}

// The X display is checked before the toolkit connects to it: Qt ends the process when it
// cannot, with a message that does not say what to do.
bool checkDisplay()
{
    const auto poster = platform::openEventPoster();
    if (poster)
        return true;
    fail(poster.error().description + QStringLiteral(
                                          " — set DISPLAY to a running X11 display (for example DISPLAY=:0), or start "
                                          "one (Xvfb :1 & DISPLAY=:1 tovari-host --headless)"));
    return false;
}

// Pictures of the interface into `folder`, then the end: offscreen and in software, so that
// they need no display and come out the same on every machine, at twice the point size.
int snapshots(int argc, char** argv, const QString& folder)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_SCALE_FACTOR", "2");
    QGuiApplication application(argc, argv);
    runSnapshots(folder);
    return 0;
}

int host(int argc, char** argv, bool headless)
{
    if (!checkDisplay())
        return 1;
    // The X11 platform plugin, whatever the session prefers: the clipboard, the screen and the
    // input all belong to the X display.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The tray icon and the file chooser are widgets.
    const std::unique_ptr<QGuiApplication> app =
        headless ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QGuiApplication& application = *app;
    QGuiApplication::setOrganizationName(QString::fromLatin1(AppInfo::kOrganization));
    QGuiApplication::setApplicationName(QString::fromLatin1(AppInfo::kApplicationName));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    ShutdownSignals shutdownSignals;
    if (!shutdownSignals.isValid())
        return fail(QStringLiteral("cannot watch for SIGINT and SIGTERM: ") + shutdownSignals.errorString());

    const Environment environment = Environment::current();
    // Before any connection is made: the signaling and account servers may use a private authority.
    if (auto trusted = trustAuthoritiesFrom(environment); !trusted)
        return fail(trusted.error().description);
    AccountStore account(environment);
    Analytics analytics(Analytics::Configuration::fromEnvironment(environment), std::make_shared<UserDefaults>());
    SystemClock clock;
    HostViewModel controller(HostViewModel::Collaborators::platform(account, analytics, clock));

    auto control = HostControl::listen(controller);
    if (!control)
        return fail(control.error().description);

    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) {
        controller.appendLog(QStringLiteral("This is a Wayland session: only X11 applications (those running under "
                                            "Xwayland) can be seen and controlled"));
    }

    const auto quit = [&controller] {
        if (controller.isRunning())
            controller.stop();
        // The "bye" and the close reach the server before the process ends (bounded).
        QElapsedTimer waited;
        waited.start();
        auto* poll = new QTimer(QCoreApplication::instance());  // ends with the application
        const auto quitWhenClosed = [poll, waited] {
            if (SignalingClient::closingConnections() == 0 || waited.hasExpired(SignalingClient::kCloseLinger.count())) {
                poll->stop();
                QCoreApplication::quit();
            }
        };
        QObject::connect(poll, &QTimer::timeout, quitWhenClosed);
        poll->start(20);
        quitWhenClosed();
    };
    QObject::connect(&shutdownSignals, &ShutdownSignals::received, &application, quit);

    std::unique_ptr<HostShell> shell;
    if (!headless) {
        shell = std::make_unique<HostShell>(controller, account, analytics, quit);
        shell->show();
    }
    controller.launch();
    return QGuiApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    limitAllocatorRetention();
    ShutdownSignals::block();  // before Qt can start any thread, which would inherit the mask
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    const QString first = arguments.value(0);
    if (first == QLatin1String("-h") || first == QLatin1String("--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (first == QLatin1String("status") || first == QLatin1String("disconnect")) {
        if (arguments.size() != 1)
            return fail(QStringLiteral("%1 takes no arguments").arg(first), 2);
        return ask(argc, argv, arguments);
    }
    if (first == QLatin1String("approve") || first == QLatin1String("deny")) {
        if (arguments.size() != 2)
            return fail(QStringLiteral("%1 takes the KEY that tovari-host status shows").arg(first), 2);
        return ask(argc, argv, arguments);
    }
    if (arguments.isEmpty() && !qEnvironmentVariableIsEmpty("TOVARI_SNAPSHOT_DIR"))
        return snapshots(argc, argv, qEnvironmentVariable("TOVARI_SNAPSHOT_DIR"));
    if (arguments.isEmpty())
        return host(argc, argv, false);
    if (arguments == QStringList{QStringLiteral("--headless")})
        return host(argc, argv, true);
    std::fputs(kUsage, stderr);
    return fail(QStringLiteral("unknown arguments: ") + arguments.join(QLatin1Char(' ')), 2);
}
