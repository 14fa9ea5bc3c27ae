import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as Basic

// The host's main face: hosting on and off, the approval prompt, the account, the file to send,
// missing permissions, the display to share, and the way to the other windows. It shows only the
// controller's and the account's state; every control calls one of their operations (through
// `actions`). Its own state is the sign-in form's.
Rectangle {
    id: root
    objectName: "popover"

    required property QtObject model
    required property QtObject account
    required property QtObject actions
    // Off for pictures that must come out the same each time.
    property bool motion: true

    // The sign-in form.
    property bool signingIn: false
    property string authError: ""
    property int signInRequest: -1

    readonly property string iconState: ["idle", "waiting", "approval", "connected", "streaming"][model.iconState]
    readonly property bool connected: iconState === "connected" || iconState === "streaming"

    width: 324
    implicitWidth: 324
    implicitHeight: stack.implicitHeight
    height: implicitHeight
    color: Tov.popover

    function signIn() {
        signingIn = true
        authError = ""
        signInRequest = actions.signIn(emailField.text, passwordField.text)
    }

    Connections {
        target: root.actions
        function onSignInFinished(request, succeeded) {
            if (request !== root.signInRequest)
                return
            if (succeeded)
                passwordField.text = ""
            else
                root.authError = "Sign-in failed — check email and password"
            root.signingIn = false
        }
    }

    ColumnLayout {
        id: stack
        width: parent.width
        spacing: 0

        // --- Header
        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 16
            Layout.bottomMargin: 2
            spacing: 9

            TovIcon { name: "laptop"; size: 15; color: Tov.accent }
            TovText { text: "Tovari"; size: 15; font.weight: Font.Bold }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 7
                readonly property var badge: ({
                    idle: ["Not hosting", Tov.mut(0.5), null],
                    waiting: ["Ready for your tablet", Tov.mut(0.6), Tov.accent],
                    approval: ["One thing to approve", Tov.amberLight, Tov.amber],
                    connected: ["Tablet connected", Tov.greenLight, Tov.green],
                    streaming: ["Sharing your screen", Tov.accentLight, Tov.accent]
                })[root.iconState]
                TovText {
                    objectName: "badgeText"
                    text: parent.badge[0]
                    color: parent.badge[1]
                    size: 12
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                }
                Rectangle {
                    id: badgeDot
                    objectName: "badgeDot"
                    visible: parent.badge[2] !== null
                    width: 6
                    height: 6
                    radius: 3
                    color: parent.badge[2] !== null ? parent.badge[2] : "transparent"
                    anchors.verticalCenter: parent.verticalCenter
                    PulseHost { target: badgeDot; enabled: root.motion }
                }
            }
        }

        // --- Content
        ColumnLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 14
            spacing: 0

            // a. The approval prompt
            Card {
                objectName: "approvalCard"
                visible: root.model.pendingApproval
                Layout.topMargin: 14
                padding: 15
                radius: 16
                color: Tov.withAlpha(Tov.amber, 0.1)
                spacing: 11

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 11
                    Tile { icon: "tablet"; iconColor: Tov.amberLight; color: Tov.withAlpha(Tov.amber, 0.16) }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        TovText {
                            Layout.fillWidth: true
                            text: "A new device wants to connect"
                            size: 13.5
                            font.weight: Font.Bold
                            wrapMode: Text.Wrap
                        }
                        TovText {
                            objectName: "approvalDetail"
                            Layout.fillWidth: true
                            text: root.model.pendingClientEmail.length > 0 ? root.model.pendingClientEmail
                                                                            : "First time — you'll only be asked once"
                            size: 11.5
                            color: Tov.mut(0.55)
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    CapsuleFill {
                        objectName: "allowButton"
                        text: "Allow"
                        bg: Tov.green
                        fg: Tov.onAllow
                        capsuleHeight: 36
                        onClicked: root.actions.approve()
                    }
                    CapsuleFill {
                        objectName: "denyButton"
                        text: "Deny"
                        bg: Tov.surface(0.08)
                        fg: Tov.mut(0.75)
                        capsuleHeight: 36
                        onClicked: root.actions.deny()
                    }
                }
            }

            // b. The account, while no tablet is connected
            Card {
                objectName: "signedInCard"
                visible: !root.connected && root.account.isSignedIn
                Layout.topMargin: 12
                padding: 13
                radius: 14
                color: Tov.surface(0.045)

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 11
                    Tile { icon: "person-check"; iconColor: Tov.greenLight; color: Tov.withAlpha(Tov.green, 0.12) }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        TovText {
                            objectName: "accountEmail"
                            Layout.fillWidth: true
                            text: root.account.email.length > 0 ? root.account.email : "Signed in"
                            size: 13
                            font.weight: Font.Bold
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                        TovText {
                            Layout.fillWidth: true
                            text: "This computer shows up under Your computers"
                            size: 11.5
                            color: Tov.mut(0.55)
                            wrapMode: Text.Wrap
                        }
                    }
                    Item { implicitWidth: 4 }
                    PlainButton {
                        objectName: "signOutButton"
                        text: "Sign out"
                        size: 11.5
                        weight: Font.Bold
                        colour: Tov.accent
                        onClicked: root.actions.signOut()
                    }
                }
            }

            Card {
                objectName: "signInCard"
                visible: !root.connected && !root.account.isSignedIn
                Layout.topMargin: 12
                padding: 14
                radius: 14
                color: Tov.surface(0.045)
                spacing: 9

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    TovIcon { name: "person-circle"; size: 15; color: Tov.accent }
                    TovText {
                        Layout.fillWidth: true
                        text: "Sign in to make this computer reachable"
                        size: 12.5
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                    }
                }
                TovField {
                    id: emailField
                    objectName: "emailField"
                    Layout.fillWidth: true
                    placeholderText: "Email"
                }
                TovField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    placeholderText: "Password"
                    echoMode: TextInput.Password
                }
                TovText {
                    objectName: "authError"
                    visible: root.authError.length > 0
                    Layout.fillWidth: true
                    text: root.authError
                    size: 11
                    color: Tov.redLight
                    wrapMode: Text.Wrap
                }
                CapsuleFill {
                    objectName: "signInButton"
                    text: root.signingIn ? "Signing in…" : "Sign in"
                    bg: Tov.accent
                    fg: Tov.onButton
                    fullWidth: true
                    capsuleHeight: 36
                    enabled: !root.signingIn && emailField.length > 0 && passwordField.length > 0
                    onClicked: root.signIn()
                }
                TovText {
                    Layout.fillWidth: true
                    text: "No account yet? Create one on the website."
                    size: 11
                    color: Tov.mut(0.45)
                    wrapMode: Text.Wrap
                }
            }

            // b. The connected tablet
            Card {
                objectName: "connectionCard"
                visible: root.connected
                Layout.topMargin: 14
                padding: 14
                radius: 16
                color: Tov.withAlpha(Tov.green, 0.08)
                spacing: 11

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 11
                    Tile { icon: "tablet-landscape"; iconColor: Tov.greenLight; color: Tov.withAlpha(Tov.green, 0.14) }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        TovText {
                            Layout.fillWidth: true
                            text: "Your tablet is connected"
                            size: 13.5
                            font.weight: Font.Bold
                            wrapMode: Text.Wrap
                        }
                        TovText {
                            objectName: "connectionDetail"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: root.iconState === "streaming" ? "Sharing your screen · %1 frames".arg(root.model.framesSent)
                                                                 : "Getting the screen ready…"
                            size: 11.5
                            color: Tov.mut(0.55)
                        }
                    }
                }
                CapsuleFill {
                    objectName: "sendFileButton"
                    text: "Send a file to your tablet"
                    symbol: "file-earmark-arrow-up"
                    bg: Tov.surface(0.08)
                    fg: Tov.withAlpha(Tov.fg, 0.85)
                    capsuleHeight: 30
                    font.pointSize: Tov.pt(12)
                    font.weight: Font.DemiBold
                    onClicked: root.actions.sendFile()
                }
                TovText {
                    objectName: "fileStatus"
                    visible: root.model.fileStatus.length > 0
                    Layout.fillWidth: true
                    text: root.model.fileStatus
                    size: 11
                    color: Tov.mut(0.5)
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
            }

            // c. Missing permissions
            ColumnLayout {
                objectName: "permissions"
                readonly property bool anyMissing: !root.actions.screenCaptureAllowed || !root.actions.inputTrusted
                visible: anyMissing
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Layout.topMargin: 12
                spacing: 8

                PermissionRow {
                    objectName: "screenCaptureRow"
                    visible: !root.actions.screenCaptureAllowed
                    symbol: "record-btn"
                    title: "Screen capture is off"
                    detail: "Tovari can't read this X display. Check that DISPLAY names a running X server."
                    onClicked: root.actions.openPermissionHelp("screen-capture")
                }
                PermissionRow {
                    objectName: "inputRow"
                    visible: !root.actions.inputTrusted
                    symbol: "hand-index-thumb"
                    title: "Input control is off"
                    detail: "Your tablet can watch but can't control this computer yet: the X server lacks the XTEST extension."
                    onClicked: root.actions.openPermissionHelp("input")
                }
            }

            // d. Hosting on and off
            CapsuleFill {
                objectName: "hostingButton"
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Layout.topMargin: 12
                text: root.model.isRunning ? "Stop Hosting" : "Start Hosting"
                bg: root.model.isRunning ? Tov.accent : Tov.green
                fg: Tov.onButton
                fullWidth: true
                capsuleHeight: 44
                onClicked: root.actions.toggleHosting()
            }

            // e. The display to share, when there is a choice
            RowLayout {
                objectName: "displayRow"
                visible: root.model.isRunning && root.model.displays.length >= 2
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Layout.topMargin: 10

                TovText { text: "Sharing display"; size: 12.5; color: Tov.mut(0.55) }
                Item { Layout.fillWidth: true }
                Basic.ComboBox {
                    id: displayMenu
                    objectName: "displayMenu"
                    model: root.model.displays.map(display => "Display " + display.index)
                    font.family: Tov.rounded
                    font.pointSize: Tov.pt(12.5)
                    currentIndex: {
                        const displays = root.model.displays
                        const chosen = root.model.selectedDisplayID
                        const wanted = chosen !== undefined && chosen !== null ? chosen
                                                                               : (displays.length > 0 ? displays[0].id : 0)
                        return displays.findIndex(display => display.id === wanted)
                    }
                    onActivated: index => root.actions.selectDisplay(root.model.displays[index].id)
                }
            }
        }

        // --- Footer
        Item {
            objectName: "footer"
            Layout.fillWidth: true
            implicitHeight: footerRow.implicitHeight + 16

            Rectangle { width: parent.width; height: 1; color: Tov.surface(0.07) }
            RowLayout {
                id: footerRow
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 2
                FooterButton { objectName: "activityButton"; text: "Activity"; onClicked: root.actions.openWindow("tovari-activity") }
                FooterButton { objectName: "settingsButton"; text: "Settings"; onClicked: root.actions.openWindow("tovari-settings") }
                Item { Layout.fillWidth: true }
                FooterButton { objectName: "quitButton"; text: "Quit"; onClicked: root.actions.quit() }
            }
        }
    }
}
