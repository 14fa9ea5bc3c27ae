import QtQuick
import QtQuick.Layouts

// The host's lasting choices; each control acts at once. The login switch starts from the
// autostart entry's real status and falls back to it when a change fails.
Rectangle {
    id: root
    objectName: "settings"

    required property QtObject model
    required property QtObject account
    required property QtObject analytics
    required property QtObject actions

    property bool launchAtLogin: actions.launchesAtLogin()

    width: 420
    height: 470
    implicitWidth: 420
    implicitHeight: 470
    color: Tov.popover

    component Note: TovText {
        Layout.fillWidth: true
        size: 11
        color: Tov.mut(0.4)
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        SettingsSection {
            objectName: "accountSection"
            title: "Account"

            RowLayout {
                visible: root.account.isSignedIn
                Layout.fillWidth: true
                spacing: 10
                TovText {
                    objectName: "settingsEmail"
                    Layout.fillWidth: true
                    text: root.account.email.length > 0 ? root.account.email : "Signed in"
                    size: 13
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                CapsuleFill {
                    objectName: "settingsSignOut"
                    text: "Sign out"
                    bg: Tov.surface(0.08)
                    fg: Tov.mut(0.75)
                    capsuleHeight: 30
                    onClicked: root.actions.signOut()
                }
            }
            Note { visible: root.account.isSignedIn; text: "This computer is registered under your account." }
            TovText {
                objectName: "settingsSignedOut"
                visible: !root.account.isSignedIn
                Layout.fillWidth: true
                text: "Not signed in — use the tray popover to sign in."
                size: 12
                color: Tov.mut(0.55)
                wrapMode: Text.Wrap
            }
        }

        SettingsSection {
            objectName: "sharingSection"
            title: "Sharing"
            TovSwitch {
                objectName: "shareSoundSwitch"
                Layout.fillWidth: true
                text: "Share computer sound"
                checked: root.model.shareAudio
                onToggled: {
                    root.model.shareAudio = checked
                    checked = Qt.binding(() => root.model.shareAudio)
                }
            }
            Note { text: "Your tablet plays this computer's sound during a session. Takes effect the next time your tablet connects." }
        }

        SettingsSection {
            objectName: "startupSection"
            title: "Startup"
            TovSwitch {
                objectName: "loginSwitch"
                Layout.fillWidth: true
                text: "Launch Tovari at login"
                checked: root.launchAtLogin
                onToggled: {
                    root.launchAtLogin = checked
                    root.launchAtLogin = root.actions.setLaunchAtLogin(checked)
                    checked = Qt.binding(() => root.launchAtLogin)
                }
            }
            Note { text: "Keep Tovari in the tray so this computer is always reachable." }
        }

        SettingsSection {
            objectName: "pairedSection"
            title: "Paired tablets"
            CapsuleFill {
                objectName: "forgetButton"
                text: "Forget all approved devices"
                bg: Tov.withAlpha(Tov.red, 0.15)
                fg: Tov.redLight
                capsuleHeight: 34
                onClicked: root.actions.forgetApprovedClients()
            }
            Note { text: "Each tablet will need your approval again the next time it connects." }
        }

        SettingsSection {
            objectName: "analyticsSection"
            visible: root.analytics.available
            title: "Analytics"
            TovSwitch {
                objectName: "analyticsSwitch"
                Layout.fillWidth: true
                text: "Help improve Tovari"
                checked: root.analytics.enabled
                onToggled: {
                    root.actions.setAnalyticsEnabled(checked)
                    checked = Qt.binding(() => root.analytics.enabled)
                }
            }
            Note { text: "Share anonymous, privacy-friendly usage analytics (PostHog, EU). Off by default; no session content is ever collected." }
        }

        Item { Layout.fillHeight: true }
    }
}
