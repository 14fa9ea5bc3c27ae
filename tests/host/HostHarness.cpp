#include "HostHarness.h"

#include "AwaitTask.h"
#include "CountingPasteboard.h"
#include "EventLoop.h"
#include "SyntheticScreen.h"
#include "TovariAudioFactory.h"

#include "tovari/Platform.h"
#include "tovari/UserDefaults.h"

#include <QFile>

namespace tovari::test {

HostHarness::HostHarness(Options options)
    : options_(std::move(options)), poster_(std::make_shared<RecordingEventPoster>())
{
    // The trust flag is set before any controller exists; every forwarding poster asks this shared
    // poster for it.
    poster_->trusted = options_.trustedInput;
    backend_.addUser(kAlice, kAlicePassword);
    const bool standIn = options_.backendURL.isEmpty();
    const Environment accountEnvironment(QMap<QString, QString>{
        {QStringLiteral("TOVARI_SUPABASE_URL"), standIn ? backend_.url().toString() : options_.backendURL.toString()},
        {QStringLiteral("TOVARI_SUPABASE_KEY"), standIn ? backend_.apiKey() : options_.backendKey},
        {QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1")},
    });
    account_ = std::make_unique<AccountStore>(accountEnvironment);
    analytics_ = std::make_unique<Analytics>(Analytics::Configuration{}, std::make_shared<UserDefaults>(scratch(QStringLiteral("analytics.ini"))));
    makeController();
}

HostHarness::~HostHarness()
{
    controller_.reset();
    // Work the controller queued (posted reports, released sockets) finds it gone.
    runEventLoopFor(std::chrono::milliseconds(50));
}

HostViewModel::Collaborators HostHarness::collaborators()
{
    // The test's own variables win; a log file and a STUN server are added only when the test did
    // not set them.
    QMap<QString, QString> variables = options_.environment;
    if (!variables.contains(QStringLiteral("TOVARI_LOGFILE")))
        variables.insert(QStringLiteral("TOVARI_LOGFILE"), logFile());
    // The loopback STUN server, not the built-in public one, unless a test names its own.
    if (!variables.contains(QStringLiteral("TOVARI_STUN")))
        variables.insert(QStringLiteral("TOVARI_STUN"),
                         qEnvironmentVariable("TOVARI_STUN", QStringLiteral("stun:127.0.0.1:3478")));
    HostViewModel::Collaborators c{
        .environment = Environment(variables),
        .account = account_.get(),
        .analytics = analytics_.get(),
        .defaults = std::make_shared<UserDefaults>(scratch(QStringLiteral("defaults.ini"))),
        .secretStorage =
            DeviceIdentity::SecretStorage{
                .read = [this](const QString& account) {
                    // A read checks the failure flag first, then the missing flag, then the map.
                    // Writes check only the missing flag, so after failKeyringReads a write still
                    // succeeds and is counted.
                    if (!keyringFailure_.isEmpty())
                        return KeychainStore::Lookup::failed(keyringFailure_);
                    if (!keyringMissing_.isEmpty())
                        return KeychainStore::Lookup::unavailable(keyringMissing_);
                    const auto it = keyring_.find(account);
                    // An account with no entry reads as absent, which is different from a failed
                    // or unavailable keyring.
                    return it == keyring_.end() ? KeychainStore::Lookup::absent() : KeychainStore::Lookup::found(it->second);
                },
                .write = [this](const QString& value, const QString& account) {
                    if (!keyringMissing_.isEmpty())
                        return Result<void>(Error{keyringMissing_});
                    ++keyringWrites_;
                    keyring_[account] = value;
                    return Result<void>();
                },
            },
        .pasteboard = nullptr,
        .openEventPoster = [poster = poster_]() -> Result<std::unique_ptr<EventPoster>> {
            // A poster that records into the harness's: the injector owns its own.
            class Forwarding final : public EventPoster {
            public:
                // The forwarder shares the harness's poster, so events from the controller's
                // injector appear in poster() even though the injector owns and destroys its
                // forwarder.
                explicit Forwarding(std::shared_ptr<RecordingEventPoster> to) : to_(std::move(to)) {}
                void post(const MouseEvent& e) override { to_->post(e); }
                void post(const ScrollWheelEvent& e) override { to_->post(e); }
                void post(const KeyboardEvent& e) override { to_->post(e); }
                bool isTrusted() const override { return to_->isTrusted(); }

            private:
                std::shared_ptr<RecordingEventPoster> to_;
            };
            return std::unique_ptr<EventPoster>(std::make_unique<Forwarding>(poster));
        },
        .capture = options_.realDisplay ? platform::captureBackend() : syntheticScreen(),
        .makeFactory = [](std::shared_ptr<AudioDevice> device) {
            return TovariAudioFactory::factoryWithAudioDevice(std::move(device));
        },
        .clock = options_.manualClock ? static_cast<Clock*>(&manualClock_) : &systemClock_,
        .downloadFolders = [this] { return QStringList{downloads()}; },
        .openURL = [this](const QUrl& url) { openedURLs_.append(url.toString()); },
        .computerName = QStringLiteral("test-computer"),
    };
    // On the real display, the platform clipboard and event poster replace the defaults set above,
    // so pasteboard() and poster() no longer see what the controller does.
    if (options_.realDisplay) {
        c.pasteboard = platform::openPasteboard();
        c.openEventPoster = [] { return platform::openEventPoster(); };
    } else {
        c.pasteboard = pasteboard_;
    }
    return c;
}

void HostHarness::makeController()
{
    // Dropping the old controller before building the new one means two controllers never exist at
    // the same time.
    controller_.reset();
    controller_ = std::make_unique<HostViewModel>(collaborators());
}

void HostHarness::signIn()
{
    // Blocks until the sign-in task has finished, so the account is signed in before the test goes
    // on.
    awaitTask(account_->signIn(kAlice, kAlicePassword));
}

bool HostHarness::logHas(const QString& line) const
{
    return controller_->log().contains(line);
}

bool HostHarness::waitForLog(const QString& line, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return logHas(line); }, timeout);
}

QStringList HostHarness::logFileLines() const
{
    // A log file that is missing or cannot be opened yields an empty list, and blank lines are
    // dropped.
    QFile file(logFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace tovari::test
