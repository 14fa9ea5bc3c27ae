#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace tovari {

// Every environment variable the host reads, in one catalogue. Each is read by the
// component named beside it, at the moment noted there.
namespace EnvVar {
inline constexpr char kSnapshotDir[] = "TOVARI_SNAPSHOT_DIR";      // shell, when launching has finished
inline constexpr char kURL[] = "TOVARI_URL";                        // controller launch work
inline constexpr char kEmail[] = "TOVARI_EMAIL";                    // controller launch work
inline constexpr char kPassword[] = "TOVARI_PASSWORD";              // controller launch work
inline constexpr char kNoAutostart[] = "TOVARI_NO_AUTOSTART";       // flag; controller launch work
inline constexpr char kAudio[] = "TOVARI_AUDIO";                    // flag; controller creation
inline constexpr char kAutoApprove[] = "TOVARI_AUTO_APPROVE";       // flag; controller creation
inline constexpr char kDeviceSecret[] = "TOVARI_DEVICE_SECRET";     // controller creation
inline constexpr char kLogFile[] = "TOVARI_LOGFILE";                // first activity-log line
inline constexpr char kSendFile[] = "TOVARI_SENDFILE";              // each time the file channel opens
inline constexpr char kStun[] = "TOVARI_STUN";                      // every hosting start
inline constexpr char kTurn[] = "TOVARI_TURN";                      // every hosting start
inline constexpr char kTurnUser[] = "TOVARI_TURN_USER";             // every hosting start
inline constexpr char kTurnPass[] = "TOVARI_TURN_PASS";             // every hosting start
inline constexpr char kForceRelay[] = "TOVARI_FORCE_RELAY";         // flag; every hosting start
inline constexpr char kSupabaseURL[] = "TOVARI_SUPABASE_URL";       // account store creation
inline constexpr char kSupabaseKey[] = "TOVARI_SUPABASE_KEY";       // account store creation
inline constexpr char kMemSession[] = "TOVARI_MEM_SESSION";         // flag; account store creation
inline constexpr char kCAFile[] = "TOVARI_CA_FILE";                 // process start
inline constexpr char kPosthogKey[] = "TOVARI_POSTHOG_KEY";         // analytics creation
inline constexpr char kPosthogHost[] = "TOVARI_POSTHOG_HOST";       // analytics creation
}  // namespace EnvVar

// A snapshot of environment variables: the live process environment (`current()`), or a
// given map in tests. The process environment does not change during a run, so a snapshot
// taken at the moment a component reads it is the live value.
class Environment {
public:
    Environment() = default;
    explicit Environment(QMap<QString, QString> variables);

    static Environment current();

    std::optional<QString> value(const QString& name) const;

    // A flag is on only when its value is exactly "1"; "true", "yes", "01", "" and absence are off.
    bool flag(const QString& name) const;

    struct Credentials {
        QString email;
        QString password;
    };
    // The unattended sign-in credentials: present only when both variables are set.
    std::optional<Credentials> credentials() const;

private:
    QMap<QString, QString> variables_;
};

}  // namespace tovari
