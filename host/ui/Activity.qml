import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as Basic

// The controller's activity log, oldest line first, for troubleshooting. Read-only; it keeps its
// scroll position when lines arrive. The system's own type, not the rounded one.
Rectangle {
    id: root
    objectName: "activity"

    required property QtObject model

    width: 460
    height: 380
    implicitWidth: 460
    implicitHeight: 380
    color: Tov.popover

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            Layout.margins: 16
            text: "Activity"
            color: Tov.fg
            font.pointSize: Tov.pt(16)
            font.weight: Font.ExtraBold
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Tov.surface(0.08) }

        // A flickable keeps its position when the lines change underneath it.
        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: rows.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds
            Basic.ScrollBar.vertical: Basic.ScrollBar { policy: Basic.ScrollBar.AlwaysOn }

            Column {
                id: rows
                x: 16
                y: 16
                width: scroller.width - 32
                spacing: 3
                Repeater {
                    objectName: "activityRows"
                    model: root.model.log
                    delegate: Text {
                        required property string modelData
                        width: rows.width
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Tov.mut(0.8)
                        font.family: "monospace"
                        font.pointSize: Tov.pt(10)
                    }
                }
            }
        }
    }
}
