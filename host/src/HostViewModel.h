#pragma once

#include "ActivityLog.h"
#include "Clock.h"

#include "tovari/DeviceIdentity.h"
#include "tovari/Environment.h"
#include "tovari/EventPoster.h"
#include "tovari/ICEConfiguration.h"
#include "tovari/Pasteboard.h"
#include "tovari/Result.h"
#include "tovari/ScreenCapturer.h"
#include "tovari/SignalMessage.h"
#include "tovari/WebRTCClient.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovari {

class AccountStore;
class Analytics;
class AudioDevice;
class ClipboardWatcher;
class FileReceiver;
class FileSender;
class InputQueue;
class PeerEvents;
class PeerLink;
class PeerConnectionFactory;
class ReceivedFiles;
class SignalingClient;
class SystemAudioDevice;
class UserDefaults;
class VideoSource;

// The one controller of the host: the signaling connection, the peer connection and everything
// attached to it, who may connect, the retrying of lost connections, and the state the user
// interface shows (status line, activity log, icon state, the approval prompt).
//
// Main thread only. Every callback from another thread reaches it through `hop` (Hop.h), and
// after every hop and every co_await it checks that the object it came from is still current.
// Everything it works with is handed in (`Collaborators`), so tests build as many as they need.
class HostViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString serverURL READ serverURL WRITE setServerURL NOTIFY serverURLChanged)
    Q_PROPERTY(QString room READ room NOTIFY roomChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int framesSent READ framesSent NOTIFY framesSentChanged)
    Q_PROPERTY(QStringList log READ log NOTIFY logChanged)
    Q_PROPERTY(QVariantList displays READ displayList NOTIFY displaysChanged)
    // A display id, or null when absent.
    Q_PROPERTY(QVariant selectedDisplayID READ selectedDisplayIDValue NOTIFY selectedDisplayIDChanged)
    Q_PROPERTY(bool shareAudio READ shareAudio WRITE setShareAudio NOTIFY shareAudioChanged)
    Q_PROPERTY(QString fileStatus READ fileStatus NOTIFY fileStatusChanged)
    // Empty when absent.
    Q_PROPERTY(QString pendingClientEmail READ pendingClientEmailText NOTIFY pendingClientEmailChanged)
    Q_PROPERTY(bool pendingApproval READ pendingApproval NOTIFY pendingApprovalChanged)
    Q_PROPERTY(HostIconState iconState READ iconState NOTIFY iconStateChanged)

public:
    enum class HostIconState { idle, waiting, approval, connected, streaming };
    Q_ENUM(HostIconState)

    // What the controller works with. `main()` hands in the real ones (`platform()`).
    struct Collaborators {
        Environment environment;                    // read at creation, launch and each hosting start
        AccountStore* account = nullptr;            // outlives the controller
        Analytics* analytics = nullptr;             // outlives the controller
        std::shared_ptr<UserDefaults> defaults;
        DeviceIdentity::SecretStorage secretStorage;
        std::shared_ptr<Pasteboard> pasteboard;
        std::function<Result<std::unique_ptr<EventPoster>>()> openEventPoster;
        ScreenCapturer::Backend capture;
        // The peer connection factory built around the controller's audio device.
        std::function<std::shared_ptr<PeerConnectionFactory>(std::shared_ptr<AudioDevice>)> makeFactory;
        Clock* clock = nullptr;                     // outlives the controller
        // The user's Downloads folders, first choice first.
        std::function<QStringList()> downloadFolders;
        std::function<void(const QUrl&)> openURL;
        QString computerName;

        // The real ones: the X display, PulseAudio, GStreamer, the keyring, the user's folders.
        static Collaborators platform(AccountStore& account, Analytics& analytics, Clock& clock);
    };

    // The built-in signaling server.
    static const QString kDefaultServerURL;

    // The creation sequence: preferences, the device secret, the room.
    explicit HostViewModel(Collaborators collaborators, QObject* parent = nullptr);
    ~HostViewModel() override;

    // --- Observable state
    const QString& serverURL() const { return serverURL_; }
    void setServerURL(const QString& url);
    const QString& room() const { return room_; }
    const QString& status() const { return status_; }
    bool isRunning() const { return isRunning_; }
    int framesSent() const { return framesSent_; }
    const QStringList& log() const { return log_.lines(); }
    const std::vector<ScreenCapturer::DisplayInfo>& displays() const { return displays_; }
    QVariantList displayList() const;
    const std::optional<std::uint32_t>& selectedDisplayID() const { return selectedDisplayID_; }
    QVariant selectedDisplayIDValue() const;
    bool shareAudio() const { return shareAudio_; }
    // Stored at once; takes effect at the next session.
    void setShareAudio(bool on);
    const QString& fileStatus() const { return fileStatus_; }
    const std::optional<QString>& pendingClientEmail() const { return pendingClientEmail_; }
    QString pendingClientEmailText() const { return pendingClientEmail_.value_or(QString()); }
    bool pendingApproval() const { return pendingApproval_; }
    HostIconState iconState() const;

    // --- Other state, for the shell's commands and for tests
    const std::optional<QString>& pendingClientID() const { return pendingClientID_; }
    bool peerAuthorized() const { return peerAuthorized_; }
    int reconnectAttempt() const { return reconnectAttempt_; }
    QStringList approvedClients() const;
    bool hasPeer() const { return rtc_ != nullptr; }
    // The key an approval answers to: the pending client's id, or a made-up one for a client
    // that sent none. Empty while no approval is pending.
    QString pendingPromptKey() const { return pendingApproval_ ? promptKey_ : QString(); }
    bool isSignalingUp() const { return signaling_ != nullptr; }
    AccountStore& account() const { return *account_; }

    // A hosting state shown without hosting, for pictures of the interface and its tests: the
    // fields a session sets, announced as a session announces them. Nothing connects.
    struct Scene {
        bool isRunning = false;
        QString status = QStringLiteral("Idle");
        bool pendingApproval = false;
        std::optional<QString> pendingClientEmail{};
        int framesSent = 0;
        std::vector<ScreenCapturer::DisplayInfo> displays{};
        std::optional<std::uint32_t> selectedDisplayID{};
        QString fileStatus{};
    };
    void showScene(const Scene& scene);

    // --- Operations
    void launch();
    void start();
    void stop();
    void approvePending();
    // Approves only when `clientID` is the one waiting: a later client that joined meanwhile
    // is never admitted by an answer meant for another. Whether it was.
    bool approvePending(const QString& clientID);
    void denyPending();
    bool denyPending(const QString& clientID);
    void forgetApprovedClients();
    // Ends the current client's session (as if it had left); the next client can join.
    void disconnectClient();
    void selectDisplay(std::uint32_t displayID);
    void sendFile(const QString& path);
    void appendLog(const QString& line);
    void openURL(const QString& text);

    // Fails with the account store's error. Signs in and registers this computer.
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> registerMac();
    QCoro::Task<void> signOut();

Q_SIGNALS:
    void serverURLChanged();
    void roomChanged();
    void statusChanged();
    void isRunningChanged();
    void framesSentChanged();
    void logChanged();
    void displaysChanged();
    void selectedDisplayIDChanged();
    void shareAudioChanged();
    void fileStatusChanged();
    void pendingClientEmailChanged();
    void pendingApprovalChanged();
    void iconStateChanged();

private:
    friend class PeerEvents;

    // Session controller
    bool obtainDeviceSecret();
    void wireAudioDevice();
    void connectSignaling();
    void onSignalingOpen();
    void onSignalingClosed(const std::optional<QString>& error);
    void handleSignal(const SignalMessage& message);
    QCoro::Task<void> admitClient(QString clientID, std::optional<QString> userEmail, std::uint64_t peer);
    void scheduleReconnect();
    // Lets go of the peer and of everything its session held.
    void resetPeer();
    // What a session holds of this desktop: approval, the client's keys and buttons, the
    // clipboard, capture.
    void releaseSession();
    void handlePeerLeft();
    void leaveAfterFile(std::uint64_t peer);
    void lookAtLeavingPeer(std::uint64_t peer, int looksLeft);
    void finishLeaving(std::uint64_t peer);
    void send(SignalMessage message);
    QCoro::Task<void> refreshDisplays();
    QCoro::Task<void> signInUnattended(QString email, QString password);
    QCoro::Task<void> refreshRegistration();
    // After a refusal of this computer as unregistered, joins again at once instead of waiting
    // out the back-off: the registration that was missing has just succeeded.
    void rejoinAfterRegistration();

    // Peer session wiring
    // A new peer client from `ice`, made current (the old one, if any, closed first).
    void replacePeer(const ICEConfiguration& ice);
    void closePeer();
    // The current peer client's generation; 0 when there is none.
    std::uint64_t currentPeer() const { return rtc_ ? peerGeneration_ : 0; }
    void beginSession();
    void rejectSession(const QString& why);
    void startVideo();
    void startCapture(const std::shared_ptr<VideoSource>& videoSource);
    QCoro::Task<void> runCapture(std::uint64_t capture, std::optional<std::uint32_t> displayID);
    void applyAnswer(const QString& sdp);
    void addRemoteCandidate(const SignalMessage& message);
    void peerStateChanged(std::uint64_t peer, PeerConnectionState state);
    void peerCandidate(std::uint64_t peer, const IceCandidate& candidate);

    // Data-channel services
    void channelOpened(std::uint64_t peer, const QString& label);
    void channelMessage(std::uint64_t peer, const QByteArray& data, const std::optional<QString>& text,
                        const QString& label);
    void channelBufferedAmountChanged(const QString& label);
    void sendClipboard(const QString& text);
    void saveReceivedFile(const QString& name, const QByteArray& data);
    void endTransfers();
    void wireFileTransfer();

    // Setters that notify
    template <typename T>
    void update(T& field, const T& value, void (HostViewModel::*changed)());
    void setStatus(const QString& status);
    void setRunning(bool running);
    void setFramesSent(int count);
    void setPendingApproval(bool pending);
    void setPendingClientEmail(const std::optional<QString>& email);
    void setFileStatus(const QString& status);
    void setRoom(const QString& room);
    void announceIconState();

    Collaborators collaborators_;
    AccountStore* account_;
    Analytics* analytics_;
    Clock& clock_;

    // Observable
    QString serverURL_ = kDefaultServerURL;
    QString room_;
    QString status_ = QStringLiteral("Idle");
    bool isRunning_ = false;
    int framesSent_ = 0;
    ActivityLog log_;
    std::vector<ScreenCapturer::DisplayInfo> displays_;
    std::optional<std::uint32_t> selectedDisplayID_;
    bool shareAudio_ = false;
    QString fileStatus_;
    std::optional<QString> pendingClientEmail_;
    bool pendingApproval_ = false;
    HostIconState announcedIconState_ = HostIconState::idle;

    // Session
    std::unique_ptr<SignalingClient> signaling_;
    // Shared with the file sender's queue, which sends on it (PeerLink).
    std::shared_ptr<WebRTCClient> rtc_;
    std::shared_ptr<PeerEvents> peerEvents_;  // the current peer client's delegate, held weakly by it
    std::uint64_t peerGeneration_ = 0;        // told apart peer clients, even one at a reused address
    std::shared_ptr<PeerLink> peerLink_;
    std::unique_ptr<ScreenCapturer> screenCapturer_;
    std::uint64_t captureGeneration_ = 0;
    std::shared_ptr<VideoSource> videoSource_;
    std::unique_ptr<InputQueue> input_;  // injects on its own thread; holds the session's injector
    bool hasInjector_ = false;
    std::unique_ptr<ClipboardWatcher> clipboard_;
    std::unique_ptr<FileReceiver> fileReceiver_;
    std::unique_ptr<FileSender> fileSender_;
    std::unique_ptr<ReceivedFiles> receivedFiles_;
    std::shared_ptr<SystemAudioDevice> audioDevice_;
    std::shared_ptr<PeerConnectionFactory> audioFactory_;
    ICESelection ice_;
    bool peerAuthorized_ = false;
    std::optional<QString> pendingClientID_;
    QSet<QString> approvedClients_;
    bool autoApprove_ = false;
    bool wantConnected_ = false;
    int reconnectAttempt_ = 0;
    bool refusedAsUnregistered_ = false;  // the server refused the last join: device not registered
    std::optional<QString> deviceSecret_;  // absent while the keyring could not be read
    QString promptKey_;
    int anonymousPrompts_ = 0;
    std::uint64_t sentFileForPeer_ = 0;  // the peer client TOVARI_SENDFILE went to
    std::uint64_t leavingPeer_ = 0;      // a client that has left, kept for the end of its file
};

}  // namespace tovari
