// The session controller: creation, the activity log, hosting start and stop, the signaling
// connection and its messages, client admission and approval, reconnection, the account.
#include "HostViewModel.h"

#include "ClipboardWatcher.h"
#include "InputQueue.h"
#include "PeerEvents.h"
#include "ReceivedFiles.h"
#include "SystemAudioDevice.h"
#include "TovariAudioFactory.h"

#include "tovari/AccountStore.h"
#include "tovari/Analytics.h"
#include "tovari/BuildConfig.h"
#include "tovari/FileReceiver.h"
#include "tovari/FileSender.h"
#include "tovari/HandOver.h"
#include "tovari/Platform.h"
#include "tovari/SignalingClient.h"
#include "tovari/TransportPolicy.h"
#include "tovari/UserDefaults.h"

#include <QDesktopServices>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>

namespace tovari {
namespace {

using namespace std::chrono_literals;

// A client that has left while sending a file is looked at this often, this many times at most,
// until no file of its is coming any more.
constexpr auto kLeavingLook = 1s;
// With one look a second, a leaving client is waited for about 10 seconds at most.
constexpr int kLeavingLooks = 10;

// An address the signaling client can be given: one with a scheme and a host.
std::optional<QUrl> parsedURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QString> environmentValue(const Environment& environment, const char* name)
{
    return environment.value(QString::fromLatin1(name));
}

}  // namespace

// The server address until setServerURL or the environment's URL replaces it.
const QString HostViewModel::kDefaultServerURL = QString::fromUtf8(BuildConfig::kDefaultSignalingURL);

HostViewModel::Collaborators HostViewModel::Collaborators::platform(AccountStore& account, Analytics& analytics,
                                                                   Clock& clock)
{
    // Every dependency the controller reaches the outside world through is gathered here from the
    // platform, so the constructor itself takes them all as one Collaborators value.
    return Collaborators{
        .environment = Environment::current(),
        .account = &account,
        .analytics = &analytics,
        .defaults = std::make_shared<UserDefaults>(),
        .secretStorage = DeviceIdentity::SecretStorage::keychain(),
        .pasteboard = platform::openPasteboard(),
        .openEventPoster = [] { return platform::openEventPoster(); },
        .capture = platform::captureBackend(),
        .makeFactory = [](std::shared_ptr<AudioDevice> device) {
            // Called lazily by replacePeer with the shared audioDevice_, after wireAudioDevice has
            // set its callbacks.
            return TovariAudioFactory::factoryWithAudioDevice(std::move(device));
        },
        .clock = &clock,
        .downloadFolders = [] { return QStandardPaths::standardLocations(QStandardPaths::DownloadLocation); },
        .openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); },
        .computerName = QSysInfo::machineHostName(),
    };
}

// --- Creation

HostViewModel::HostViewModel(Collaborators collaborators, QObject* parent)
    : QObject(parent), collaborators_(std::move(collaborators)), account_(collaborators_.account),
      analytics_(collaborators_.analytics), clock_(*collaborators_.clock),
      log_(environmentValue(collaborators_.environment, EnvVar::kLogFile)),
      input_(std::make_unique<InputQueue>()),
      clipboard_(std::make_unique<ClipboardWatcher>(collaborators_.pasteboard)),
      fileReceiver_(std::make_unique<FileReceiver>()),
      receivedFiles_(std::make_unique<ReceivedFiles>(collaborators_.downloadFolders)),
      audioDevice_(std::make_shared<SystemAudioDevice>())
{
    // Sound is shared when either the stored setting or the environment flag asks for it; the flag
    // is not written back to the setting.
    const Environment& environment = collaborators_.environment;
    shareAudio_ = collaborators_.defaults->shareAudio() || environment.flag(QString::fromLatin1(EnvVar::kAudio));
    const QStringList approved = collaborators_.defaults->approvedClients();
    // Held as a set for the lookups in admitClient; a repeated entry collapses to one.
    approvedClients_ = QSet<QString>(approved.cbegin(), approved.cend());
    autoApprove_ = environment.flag(QString::fromLatin1(EnvVar::kAutoApprove));
    // The result is not checked here: when the keyring does not answer, deviceSecret_ stays empty
    // and start tries again.
    obtainDeviceSecret();
    // The audio device's callbacks are set before replacePeer ever hands it to a factory, and file
    // transfer is wired after fileReceiver_ exists, which the member list created.
    wireAudioDevice();
    wireFileTransfer();
}

HostViewModel::~HostViewModel()
{
    // What reports to the controller goes first; queued reports find it gone and are dropped.
    screenCapturer_.reset();
    closePeer();
    signaling_.reset();
}

// Returns false only when the secret could not be read; a secret that could not be kept still lets
// hosting go on for this run.
bool HostViewModel::obtainDeviceSecret()
{
    const auto obtained = DeviceIdentity::obtainSecret(collaborators_.environment, collaborators_.secretStorage);
    if (!obtained) {
        // The keyring is there but did not answer: a new secret would move this computer to
        // another room for good, so hosting waits until the stored one can be read.
        appendLog(obtained.error().description +
                  QStringLiteral(" — hosting stays off; unlock the keyring, then switch hosting on again"));
        return false;
    }
    deviceSecret_ = obtained->secret;
    // The room follows from the secret, which is why losing the secret would move the computer to
    // another room.
    setRoom(DeviceIdentity::deviceID(obtained->secret));
    // The secret works for this run but a new one, and so a new room, comes at the next start.
    if (obtained->source == DeviceIdentity::ObtainedSecret::Source::notKept) {
        appendLog(QStringLiteral("The device secret could not be kept (%1) — this computer gets a new room at the next "
                                 "start; set TOVARI_DEVICE_SECRET or run a Secret Service keyring to keep one")
                      .arg(obtained->notKeptReason));
    }
    return true;
}

void HostViewModel::wireAudioDevice()
{
    // Set once, before the device is handed to the factory; they only log, on the main thread.
    QPointer<HostViewModel> self(this);
    audioDevice_->onRecordingStarted = [self] {
        hop(self, [self] { self->appendLog(QStringLiteral("Audio: streaming system audio")); });
    };
    // Called with a running count of buffers; each call adds one log line.
    audioDevice_->onDelivered = [self](int count) {
        hop(self, [self, count] { self->appendLog(QStringLiteral("Audio: %1 buffers delivered").arg(count)); });
    };
}

// --- Observable state

void HostViewModel::setServerURL(const QString& url)
{
    update(serverURL_, url, &HostViewModel::serverURLChanged);
}

QVariantList HostViewModel::displayList() const
{
    // Each display becomes a map with id, index, width, height and label, in the order of
    // displays_.
    QVariantList list;
    for (const auto& display : displays_) {
        list.append(QVariantMap{{QStringLiteral("id"), display.id},
                                {QStringLiteral("index"), display.index},
                                {QStringLiteral("width"), display.width},
                                {QStringLiteral("height"), display.height},
                                {QStringLiteral("label"), display.label()}});
    }
    return list;
}

QVariant HostViewModel::selectedDisplayIDValue() const
{
    // An empty QVariant stands for no display selected.
    return selectedDisplayID_ ? QVariant::fromValue(*selectedDisplayID_) : QVariant();
}

void HostViewModel::setShareAudio(bool on)
{
    // The setting is stored even when unchanged. A running session keeps its tracks: shareAudio_
    // is only read by beginSession and startCapture.
    collaborators_.defaults->setShareAudio(on);
    update(shareAudio_, on, &HostViewModel::shareAudioChanged);
}

void HostViewModel::showScene(const Scene& scene)
{
    // Each setter announces only its own change and may recompute the icon state; displaysChanged
    // is always emitted here, even for the same list.
    setRunning(scene.isRunning);
    setStatus(scene.status);
    setPendingClientEmail(scene.pendingClientEmail);
    setPendingApproval(scene.pendingApproval);
    setFramesSent(scene.framesSent);
    setFileStatus(scene.fileStatus);
    displays_ = scene.displays;
    Q_EMIT displaysChanged();
    update(selectedDisplayID_, scene.selectedDisplayID, &HostViewModel::selectedDisplayIDChanged);
}

QStringList HostViewModel::approvedClients() const
{
    // Order follows the set's iteration, not the order devices were approved in.
    return QStringList(approvedClients_.cbegin(), approvedClients_.cend());
}

HostViewModel::HostIconState HostViewModel::iconState() const
{
    // Precedence: idle when not running, then approval, then connected or streaming, else waiting.
    // Example: running, status "Peer: connected", framesSent_ 0 gives connected; after the first
    // frame report of 1 it gives streaming.
    if (!isRunning_)
        return HostIconState::idle;
    if (pendingApproval_)
        return HostIconState::approval;
    // Depends on the exact status text that peerStateChanged writes ("Peer: " and the state name).
    if (status_.startsWith(QLatin1String("Peer: connected")))
        return framesSent_ < 1 ? HostIconState::connected : HostIconState::streaming;
    return HostIconState::waiting;
}

void HostViewModel::announceIconState()
{
    const HostIconState now = iconState();
    // iconStateChanged is emitted only when the computed state differs from the last one
    // announced.
    if (now == announcedIconState_)
        return;
    announcedIconState_ = now;
    Q_EMIT iconStateChanged();
}

// Stores an observable field and announces it (and the icon state it may change); unchanged
// values are not announced.
template <typename T>
void HostViewModel::update(T& field, const T& value, void (HostViewModel::*changed)())
{
    // Equal values return before anything is emitted, so repeated setters cause no signal and no
    // icon recomputation.
    if (field == value)
        return;
    field = value;
    Q_EMIT(this->*changed)();
    announceIconState();
}

void HostViewModel::setStatus(const QString& status)
{
    update(status_, status, &HostViewModel::statusChanged);
}

void HostViewModel::setRunning(bool running)
{
    update(isRunning_, running, &HostViewModel::isRunningChanged);
}

void HostViewModel::setFramesSent(int count)
{
    update(framesSent_, count, &HostViewModel::framesSentChanged);
}

void HostViewModel::setPendingApproval(bool pending)
{
    update(pendingApproval_, pending, &HostViewModel::pendingApprovalChanged);
}

void HostViewModel::setPendingClientEmail(const std::optional<QString>& email)
{
    update(pendingClientEmail_, email, &HostViewModel::pendingClientEmailChanged);
}

void HostViewModel::setFileStatus(const QString& status)
{
    update(fileStatus_, status, &HostViewModel::fileStatusChanged);
}

void HostViewModel::setRoom(const QString& room)
{
    update(room_, room, &HostViewModel::roomChanged);
}

void HostViewModel::appendLog(const QString& line)
{
    // Every line emits logChanged; there is no batching.
    log_.append(line);
    Q_EMIT logChanged();
}

void HostViewModel::openURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // A relative text or one without a scheme is ignored, as is any text when no opener was
    // supplied.
    if (url.isValid() && !url.scheme().isEmpty() && collaborators_.openURL)
        collaborators_.openURL(url);
}

// --- Launch, start and stop

void HostViewModel::launch()
{
    const Environment& environment = collaborators_.environment;
    // The environment's address replaces serverURL_ before start reads it.
    if (const auto url = environmentValue(environment, EnvVar::kURL))
        setServerURL(*url);
    const auto credentials = environment.credentials();
    // The two account tasks begin once the launch work has returned, so hosting is already
    // starting when they run.
    QPointer<HostViewModel> self(this);
    // Queued so both account tasks begin after launch has returned, by which time start has
    // already begun hosting.
    QMetaObject::invokeMethod(
        this,
        [self, credentials] {
            // Neither task waits for the other: signInUnattended runs to its first suspension,
            // then refreshRegistration starts.
            if (credentials)
                self->signInUnattended(credentials->email, credentials->password);
            if (self)
                self->refreshRegistration();
        },
        Qt::QueuedConnection);
    // With autostart off, hosting stays off, but the queued account tasks still run.
    if (environment.flag(QString::fromLatin1(EnvVar::kNoAutostart)))
        return;
    if (!isRunning_)
        start();
}

QCoro::Task<void> HostViewModel::signInUnattended(QString email, QString password)
{
    QPointer<HostViewModel> self(this);
    try {
        // A failed unattended sign-in is only logged; hosting carries on and admitClient later
        // rejects clients while not signed in.
        co_await signIn(std::move(email), std::move(password));
    } catch (const Failure& failure) {
        if (self)
            self->appendLog(QStringLiteral("Headless sign-in failed: ") + failure.description());
    }
}

QCoro::Task<void> HostViewModel::refreshRegistration()
{
    QPointer<HostViewModel> self(this);
    // The store pointer is copied out, so it is still used after the await without going through
    // self.
    AccountStore* account = account_;
    co_await account->refresh();
    if (!self || !account->isSignedIn())
        co_return;
    try {
        // A failed registration is logged and leaves the signed-in state as it is.
        co_await self->registerMac();
        if (self)
            self->appendLog(QStringLiteral("Device registration refreshed"));
    } catch (const Failure& failure) {
        if (self)
            self->appendLog(QStringLiteral("Registration failed: ") + failure.description());
    }
}

void HostViewModel::start()
{
    const auto url = parsedURL(serverURL_);
    if (!url) {
        appendLog(QStringLiteral("Invalid server URL"));
        return;
    }
    // The join carries the device secret: never in the clear beyond this computer.
    if (!isSafeForSecrets(*url)) {
        appendLog(QStringLiteral("The signaling server %1 is not encrypted — the device secret would travel in the "
                                 "clear; use a wss: address (ws: only to this computer)")
                      .arg(url->toString(QUrl::RemoveUserInfo)));
        return;
    }
    // A secret that could not be read at creation is tried again here; if it still fails, hosting
    // stays off.
    if (!deviceSecret_ && !obtainDeviceSecret())
        return;
    // wantConnected_ is what onSignalingClosed and the reconnect timers check before connecting
    // again.
    wantConnected_ = true;
    reconnectAttempt_ = 0;
    setRunning(true);
    // On a successful start the log begins afresh; lines from a start that returned early stay.
    log_.clear();
    Q_EMIT logChanged();
    refreshDisplays();
    // ice_ may return one line for the log.
    if (const auto line = ice_.beginHosting(collaborators_.environment))
        appendLog(*line);
    connectSignaling();
}

QCoro::Task<void> HostViewModel::refreshDisplays()
{
    QPointer<HostViewModel> self(this);
    std::vector<ScreenCapturer::DisplayInfo> displays;
    try {
        // A failure leaves the list empty, and the empty list still replaces displays_.
        displays = co_await ScreenCapturer::availableDisplays(collaborators_.capture);
    } catch (const Failure&) {
        // No display list: an empty one.
    }
    if (!self)
        co_return;
    self->displays_ = std::move(displays);
    Q_EMIT self->displaysChanged();
    // The first display is selected only when none is; an earlier selection is kept even if it is
    // no longer in the list.
    if (!self->selectedDisplayID_ && !self->displays_.empty()) {
        self->selectedDisplayID_ = self->displays_.front().id;
        Q_EMIT self->selectedDisplayIDChanged();
    }
}

void HostViewModel::stop()
{
    // Cleared first so a close of the signaling connection, reported while tearing down, does not
    // schedule a reconnect.
    wantConnected_ = false;
    // The goodbye goes out while signaling_ still exists; send drops it once it is reset.
    send(SignalMessage{.type = QStringLiteral("bye")});
    // The capturer is stopped before its video source is dropped.
    screenCapturer_.reset();
    videoSource_.reset();
    // Whatever the client held down must not stay down on the desktop.
    if (hasInjector_) {
        input_->clear();
        hasInjector_ = false;
    }
    clipboard_->stop();
    setFramesSent(0);
    // Transfers are cancelled before the peer client closes, so none outlives the session it began
    // with.
    endTransfers();
    closePeer();
    if (signaling_)
        signaling_->disconnect();
    signaling_.reset();
    peerAuthorized_ = false;
    setPendingApproval(false);
    pendingClientID_.reset();
    setStatus(QStringLiteral("Idle"));
    setRunning(false);
    appendLog(QStringLiteral("Stopped"));
}

// --- The signaling connection

void HostViewModel::connectSignaling()
{
    // Parsed again, because the reconnect timer and rejoinAfterRegistration also come here; an
    // invalid address now leaves hosting without a connection.
    const auto url = parsedURL(serverURL_);
    if (!url)
        return;
    // Every signaling connection gets a fresh peer client, configured from ice_.
    replacePeer(ice_.startTime());
    signaling_ = std::make_unique<SignalingClient>(*url);
    SignalingClient* client = signaling_.get();
    QPointer<HostViewModel> self(this);
    // Callbacks compare against the client they were made for, so those of a replaced or reset
    // signaling client are dropped on arrival.
    const auto current = [self, client] { return self && self->signaling_.get() == client; };
    signaling_->onOpen = [self, current] {
        hop(self, [self, current] {
            if (current())
                self->onSignalingOpen();
        });
    };
    signaling_->onMessage = [self, current](const SignalMessage& message) {
        hop(self, [self, current, message] {
            if (current())
                self->handleSignal(message);
        });
    };
    signaling_->onClose = [self, current](const std::optional<SignalingError>& error) {
        // Only the description is copied out before posting, so nothing referring to the error
        // object is kept past this call.
        std::optional<QString> description;
        if (error)
            description = error->description;
        hop(self, [self, current, description] {
            if (current())
                self->onSignalingClosed(description);
        });
    };
    signaling_->connect();
}

void HostViewModel::send(SignalMessage message)
{
    // With no signaling connection the message is dropped.
    if (signaling_)
        signaling_->send(message);
}

void HostViewModel::onSignalingOpen()
{
    appendLog(QStringLiteral("Signaling connected"));
    setStatus(QStringLiteral("Waiting for client…"));
    // The join carries the room and, as hostProof, the device secret; start refused addresses that
    // would send it unencrypted.
    send(SignalMessage{.type = QStringLiteral("join"),
                       .room = room_,
                       .role = rawValue(SignalingRole::host),
                       .hostProof = deviceSecret_});
}

void HostViewModel::onSignalingClosed(const std::optional<QString>& error)
{
    // After stop, a close is expected and is not answered with a reconnect.
    if (!wantConnected_)
        return;
    appendLog(QStringLiteral("Signaling closed: %1 — reconnecting").arg(error.value_or(QStringLiteral("?"))));
    scheduleReconnect();
}

void HostViewModel::handleSignal(const SignalMessage& message)
{
    const QString& type = message.type;
    if (type == QLatin1String("ice-servers")) {
        // The new list is applied to the current peer client when there is one, and is logged
        // either way.
        if (const auto update = ice_.receiveServerList(message.iceServers)) {
            if (rtc_)
                rtc_->updateICEServers(update->configuration);
            appendLog(update->logLine);
        }
    } else if (type == QLatin1String("peer-joined")) {
        // A new client cuts short the wait for the previous one, whose peer is replaced before the
        // new client is admitted with the new generation.
        if (leavingPeer_)
            finishLeaving(leavingPeer_);  // the client before is not waited for any longer
        admitClient(message.clientID.value_or(QString()), message.userEmail, currentPeer());
    } else if (type == QLatin1String("answer")) {
        // Answers and candidates count only after admitClient authorized the client.
        if (peerAuthorized_ && message.sdp && rtc_)
            applyAnswer(*message.sdp);
    } else if (type == QLatin1String("candidate")) {
        if (peerAuthorized_ && message.candidate)
            addRemoteCandidate(message);
    } else if (type == QLatin1String("peer-left")) {
        appendLog(QStringLiteral("Client left"));
        // While a file of the leaving client is still arriving, the peer client is kept; otherwise
        // it is replaced at once.
        if (fileReceiver_->isReceiving() && rtc_)
            leaveAfterFile(currentPeer());
        else
            handlePeerLeft();
        setStatus(QStringLiteral("Waiting for client…"));
    } else if (type == QLatin1String("error")) {
        appendLog(QStringLiteral("Server error: ") + message.reason.value_or(QStringLiteral("?")));
        // Hosting starts before the sign-in tasks: a first run is refused until they register it.
        if (message.reason == QLatin1String("unregistered-device"))
            refusedAsUnregistered_ = true;
        // Every server error, not only the unregistered one, drops the session and reconnects
        // while hosting is wanted.
        if (wantConnected_)
            scheduleReconnect();
    }
}

// --- Admission and approval

QCoro::Task<void> HostViewModel::admitClient(QString clientID, std::optional<QString> userEmail, std::uint64_t peer)
{
    QPointer<HostViewModel> self(this);
    // peer is the generation current when the client joined; a client replaced since then is not
    // admitted.
    if (currentPeer() != peer)
        co_return;  // the peer client was replaced meanwhile
    AccountStore* account = account_;
    Clock& clock = clock_;
    if (!account->isSignedIn()) {
        // A refresh first, so a sign-in stored earlier is picked up before waiting.
        co_await account->refresh();
        if (!self)
            co_return;
    }
    // A sign-in that is under way (an unattended one at launch) gets up to 3 seconds.
    for (int wait = 0; wait < 15 && !account->isSignedIn(); ++wait) {
        co_await clock.sleep(200ms);
        if (!self)
            co_return;
    }
    // The client may have changed during the waits.
    if (self->currentPeer() != peer)
        co_return;
    if (!account->isSignedIn()) {
        self->peerAuthorized_ = false;
        self->appendLog(QStringLiteral("Client rejected — this computer isn't signed in"));
        self->send(SignalMessage{.type = QStringLiteral("reject"), .reason = QStringLiteral("host-not-signed-in")});
        co_return;
    }
    self->peerAuthorized_ = true;
    self->setPendingClientEmail(userEmail);
    // A client that names no device cannot be remembered, so it is asked about every time.
    const bool needsApproval = !self->autoApprove_ && (clientID.isEmpty() || !self->approvedClients_.contains(clientID));
    if (!needsApproval) {
        self->appendLog(QStringLiteral("Client joined (%1) — creating offer").arg(userEmail.value_or(QStringLiteral("account ok"))));
        self->beginSession();
        co_return;
    }
    self->pendingClientID_ = clientID;
    // An unnamed client gets "anonymous-1", then "anonymous-2" and so on, so a key typed for an
    // earlier prompt matches no later one.
    self->promptKey_ = clientID.isEmpty() ? QStringLiteral("anonymous-%1").arg(++self->anonymousPrompts_) : clientID;
    self->setPendingApproval(true);
    self->setStatus(QStringLiteral("Approve new device?"));
    self->appendLog(QStringLiteral("New device (%1) wants to connect — Allow or Deny")
                        .arg(userEmail.value_or(QStringLiteral("unknown"))));
    self->appendLog(QStringLiteral("→ answer in the menu, or run: tovari-host approve %1 (or deny %1)").arg(self->promptKey_));
    // Tells the client its join is waiting on someone at this computer.
    self->send(SignalMessage{.type = QStringLiteral("await-approval")});
}

void HostViewModel::approvePending()
{
    if (!pendingApproval_)
        return;
    // Only a named client is remembered, and the whole set is written back to the stored setting.
    if (pendingClientID_ && !pendingClientID_->isEmpty()) {
        approvedClients_.insert(*pendingClientID_);
        collaborators_.defaults->setApprovedClients(approvedClients());
    }
    setPendingApproval(false);
    pendingClientID_.reset();
    appendLog(QStringLiteral("Device approved — creating offer"));
    analytics_->track(QStringLiteral("host_device_approved"));
    beginSession();
}

bool HostViewModel::approvePending(const QString& key)
{
    // Approving from the command line works only while a prompt is open and only with its exact
    // key.
    if (!pendingApproval_ || key != promptKey_)
        return false;
    approvePending();
    return true;
}

void HostViewModel::denyPending()
{
    setPendingApproval(false);
    pendingClientID_.reset();
    peerAuthorized_ = false;
    appendLog(QStringLiteral("Device denied"));
    send(SignalMessage{.type = QStringLiteral("reject"), .reason = QStringLiteral("denied")});
    setStatus(QStringLiteral("Waiting for client…"));
}

bool HostViewModel::denyPending(const QString& key)
{
    // As with approving, the key must be that of the open prompt.
    if (!pendingApproval_ || key != promptKey_)
        return false;
    denyPending();
    return true;
}

void HostViewModel::forgetApprovedClients()
{
    // The stored list is removed as well; a prompt already open is left as it is.
    approvedClients_.clear();
    collaborators_.defaults->removeApprovedClients();
    appendLog(QStringLiteral("Forgot all approved devices"));
}

void HostViewModel::disconnectClient()
{
    // Without a peer client there is no client to drop.
    if (!rtc_)
        return;
    appendLog(QStringLiteral("Client disconnected"));
    // The client is told before its session is torn down and a new peer client is made for the
    // next one.
    send(SignalMessage{.type = QStringLiteral("reject"), .reason = QStringLiteral("disconnected")});
    handlePeerLeft();
    setStatus(QStringLiteral("Waiting for client…"));
}

// --- Reconnection and resets

void HostViewModel::scheduleReconnect()
{
    // The peer session and the signaling connection are both dropped before waiting, so the timer
    // finds signaling_ empty.
    resetPeer();
    if (signaling_)
        signaling_->disconnect();
    signaling_.reset();
    // The shift stops growing at 5, so the delays run 1, 2, 4, 8, 16, then 32 seconds, which the
    // cap below lowers to 30.
    const auto delay = std::chrono::seconds(1 << std::min(reconnectAttempt_, 5));  // 1, 2, 4, 8, 16, 32…
    ++reconnectAttempt_;
    setStatus(QStringLiteral("Reconnecting… (%1)").arg(reconnectAttempt_));
    QPointer<HostViewModel> self(this);
    clock_.schedule(std::min<std::chrono::milliseconds>(delay, 30s), this, [self] {
        // Connects only if hosting is still wanted and nothing connected meanwhile, such as
        // rejoinAfterRegistration.
        if (self && self->wantConnected_ && !self->signaling_)
            self->connectSignaling();
    });
}

void HostViewModel::resetPeer()
{
    // The session is released first, then transfers are cancelled, then the peer client is closed.
    releaseSession();
    endTransfers();
    closePeer();
}

// Lets go of the desktop, the capture and the clipboard but keeps the peer client open, which
// leaveAfterFile depends on.
void HostViewModel::releaseSession()
{
    peerAuthorized_ = false;
    setPendingApproval(false);
    pendingClientID_.reset();
    if (hasInjector_) {
        input_->clear();  // buttons and keys held by the client are let go
        hasInjector_ = false;
    }
    clipboard_->stop();
    screenCapturer_.reset();
    videoSource_.reset();
    setFramesSent(0);
}

void HostViewModel::handlePeerLeft()
{
    resetPeer();
    // A new peer client is made at once, with ice_'s configuration for after a client has left.
    replacePeer(ice_.afterClientLeft());
}

// A client may say goodbye while the end of its files is still coming up through this side's
// transport: they had left the client before the goodbye. The desktop is let go at once; the
// peer is kept until a look finds no file coming (another can follow the one that ended), or
// after the last look.
void HostViewModel::leaveAfterFile(std::uint64_t peer)
{
    releaseSession();
    leavingPeer_ = peer;
    // leavingPeer_ marks the client being waited for; a new join or finishLeaving clears it.
    lookAtLeavingPeer(peer, kLeavingLooks);
}

void HostViewModel::lookAtLeavingPeer(std::uint64_t peer, int looksLeft)
{
    QPointer<HostViewModel> self(this);
    // Example with 10 looks: one each second; while a file is still arriving, look 10 ends the
    // wait regardless, after about 10 seconds.
    clock_.schedule(kLeavingLook, this, [self, peer, looksLeft] {
        if (!self || self->leavingPeer_ != peer)
            return;
        if (self->fileReceiver_->isReceiving() && looksLeft > 1)
            self->lookAtLeavingPeer(peer, looksLeft - 1);
        else
            self->finishLeaving(peer);
    });
}

void HostViewModel::finishLeaving(std::uint64_t peer)
{
    // Cleared only for the same client, so a newer leaving client keeps its wait.
    if (leavingPeer_ == peer)
        leavingPeer_ = 0;
    // A peer already replaced, or gone with stop, is not reset again.
    if (peer != currentPeer())
        return;  // already replaced, or hosting stopped meanwhile
    handlePeerLeft();
}

// --- Account

QCoro::Task<void> HostViewModel::signIn(QString email, QString password)
{
    QPointer<HostViewModel> self(this);
    AccountStore* account = account_;
    // Failures of signIn or registerMac are not caught here but reach the caller, which for
    // unattended sign-in logs them.
    co_await account->signIn(email, std::move(password));
    if (!self)
        co_return;
    co_await self->registerMac();
    if (!self)
        co_return;
    self->appendLog(QStringLiteral("Signed in as %1 — computer registered").arg(account->email().value_or(email)));
    self->analytics_->track(QStringLiteral("host_signed_in"));
}

QCoro::Task<void> HostViewModel::registerMac()
{
    // Registration needs the secret; without it the failure is thrown to the caller.
    if (!deviceSecret_)
        throw Failure(QStringLiteral("The device secret could not be read from the keyring"));
    const QString name =
        collaborators_.computerName.isEmpty() ? QStringLiteral("My computer") : collaborators_.computerName;
    QPointer<HostViewModel> self(this);
    // The room and secret are registered as this computer, with "linux" as its platform.
    co_await account_->registerDevice(room_, *deviceSecret_, name, QStringLiteral("linux"));
    if (self)
        self->rejoinAfterRegistration();
}

void HostViewModel::rejoinAfterRegistration()
{
    // Only a join the server refused as unregistered is retried, and only while hosting is wanted.
    if (!refusedAsUnregistered_ || !wantConnected_)
        return;
    refusedAsUnregistered_ = false;
    appendLog(QStringLiteral("Computer registered — joining again"));
    resetPeer();
    if (signaling_)
        signaling_->disconnect();
    signaling_.reset();
    // Connecting right away, with the backoff reset, rather than after the reconnect delay.
    reconnectAttempt_ = 0;
    connectSignaling();
}

QCoro::Task<void> HostViewModel::signOut()
{
    QPointer<HostViewModel> self(this);
    co_await account_->signOut();
    // The controller may be gone after the await; then nothing is logged.
    if (self)
        self->appendLog(QStringLiteral("Signed out"));
}

}  // namespace tovari
