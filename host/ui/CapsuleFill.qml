import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The host's button: a bold label on a capsule, filled at 80 % while pressed.
T.Button {
    id: button
    property color bg
    property color fg: Tov.fg
    property bool fullWidth: false
    property real capsuleHeight: 36
    // A symbol before the label; empty: none.
    property string symbol: ""

    implicitHeight: capsuleHeight
    implicitWidth: fullWidth ? implicitContentWidth : Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    Layout.fillWidth: fullWidth
    Layout.preferredHeight: capsuleHeight
    leftPadding: fullWidth ? 0 : 12
    rightPadding: fullWidth ? 0 : 12
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: false
    focusPolicy: Qt.NoFocus

    font.family: Tov.rounded
    font.weight: Font.Bold
    font.pointSize: Tov.pt(capsuleHeight >= 44 ? 14.5 : 13)

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5
            TovIcon {
                visible: button.symbol.length > 0
                name: button.symbol
                size: button.font.pointSize / 0.75
                color: button.fg
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: button.objectName + "Label"
                text: button.text
                font: button.font
                color: button.fg
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    background: Rectangle {
        implicitHeight: button.capsuleHeight
        radius: height / 2
        color: button.bg
        opacity: button.down ? 0.8 : 1
    }
}
