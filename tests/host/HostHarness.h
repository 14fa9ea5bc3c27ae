#pragma once

// One host controller for a test, with everything it works with made for the test: a stand-in
// of the account backend with one user, preferences and Downloads in a scratch folder, a
// device secret kept in memory, a recording event poster and a clock the test moves by hand.
// Capture is a made-up display server unless the test asks for the real X display.

#include "HostViewModel.h"
#include "ManualClock.h"
#include "RecordingEventPoster.h"

#include "tovari/AccountStore.h"
#include "tovari/Analytics.h"

#include "CountingPasteboard.h"
#include "FakeBackend.h"

#include <QMap>
#include <QUrl>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace tovari::test {

inline const QString kAlice = QStringLiteral("alice@example.org");
inline const QString kAlicePassword = QStringLiteral("correct horse");

class HostHarness {
public:
    struct Options {
        QMap<QString, QString> environment{};  // TOVARI_* variables for the controller
        bool manualClock = true;               // waits move only with clock.advance()
        bool realDisplay = false;              // capture, input and clipboard on the X display
        bool trustedInput = true;
        // The account backend the store signs in to; empty: the stand-in, with kAlice on it.
        QUrl backendURL{};
        QString backendKey{};
    };

    HostHarness() : HostHarness(Options{}) {}
    explicit HostHarness(Options options);
    ~HostHarness();

    // A fresh controller over the same preferences, keyring and account (a restart).
    void makeController();
    HostViewModel& host() { return *controller_; }
    AccountStore& account() { return *account_; }
    FakeBackend& backend() { return backend_; }
    ManualClock& clock() { return manualClock_; }
    RecordingEventPoster& poster() { return *poster_; }
    // The clipboard, unless the real display's is in use.
    CountingPasteboard& pasteboard() { return *pasteboard_; }
    QString downloads() const { return files_.filePath(QStringLiteral("Downloads")); }
    QString logFile() const { return files_.filePath(QStringLiteral("activity.log")); }
    QString scratch(const QString& name) const { return files_.filePath(name); }
    // What the keyring holds for the device secret (the secret storage of this harness).
    std::map<QString, QString>& keyring() { return keyring_; }
    // From now on the keyring is there but does not answer (locked, refused…): reads fail with
    // `why`; empty: it answers again.
    void failKeyringReads(const QString& why) { keyringFailure_ = why; }
    // From now on there is no keyring at all (no Secret Service): reads say so with `why`.
    void removeKeyring(const QString& why) { keyringMissing_ = why; }
    int keyringWrites() const { return keyringWrites_; }
    // The URLs the controller asked to open.
    const QStringList& openedURLs() const { return openedURLs_; }

    // Signs the account store in (as the user would have before).
    void signIn();
    // Waits until the log holds `line` (exactly), running the event loop.
    bool waitForLog(const QString& line, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool logHas(const QString& line) const;
    QStringList logFileLines() const;

private:
    HostViewModel::Collaborators collaborators();

    Options options_;
    QTemporaryDir files_;
    FakeBackend backend_;
    std::unique_ptr<AccountStore> account_;
    std::unique_ptr<Analytics> analytics_;
    ManualClock manualClock_;
    SystemClock systemClock_;
    std::shared_ptr<RecordingEventPoster> poster_;
    std::shared_ptr<CountingPasteboard> pasteboard_ = std::make_shared<CountingPasteboard>();
    std::map<QString, QString> keyring_;
    QString keyringFailure_;
    QString keyringMissing_;
    int keyringWrites_ = 0;
    QStringList openedURLs_;
    std::unique_ptr<HostViewModel> controller_;
};

}  // namespace tovari::test
