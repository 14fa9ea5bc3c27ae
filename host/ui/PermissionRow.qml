import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// A missing permission: what is off, what that means, and the way to fix it (the whole row).
T.Button {
    id: row
    property string symbol
    property string title
    property string detail

    Layout.fillWidth: true
    padding: 12
    focusPolicy: Qt.NoFocus
    hoverEnabled: false
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: RowLayout {
        spacing: 10
        Item {
            implicitWidth: 30
            implicitHeight: 30
            TovIcon { name: row.symbol; size: 15; color: Tov.redLight; anchors.centerIn: parent }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            TovText {
                objectName: row.objectName + "Title"
                Layout.fillWidth: true
                text: row.title
                size: 12.5
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            TovText {
                objectName: row.objectName + "Detail"
                Layout.fillWidth: true
                text: row.detail
                size: 11
                color: Tov.mut(0.5)
                wrapMode: Text.Wrap
            }
        }
        TovIcon { name: "arrow-up-right"; size: 11; color: Tov.mut(0.4) }
    }
    background: Rectangle { radius: 13; color: Tov.withAlpha(Tov.red, 0.1) }
}
