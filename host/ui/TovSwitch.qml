import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// A switch with its label: the whole row flips it. A capsule track, green when on, and a
// white knob that slides to the trailing end.
T.Switch {
    id: control
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    padding: 0
    focusPolicy: Qt.NoFocus
    font.family: Tov.rounded
    font.pointSize: Tov.pt(13)
    indicator: null
    background: null

    contentItem: RowLayout {
        spacing: 10
        Text {
            objectName: control.objectName + "Label"
            text: control.text
            font: control.font
            color: Tov.fg
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        Rectangle {
            objectName: control.objectName + "Track"
            implicitWidth: 40
            implicitHeight: 24
            radius: 12
            color: control.checked ? Tov.green : Tov.surface(0.16)
            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }

            Item {
                id: knob
                width: 20
                height: 20
                x: control.checked ? parent.width - width - 2 : 2
                y: 2
                Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                // The shadow: black at 25 %, one point below.
                Rectangle { width: 20; height: 20; radius: 10; y: 1; color: Qt.rgba(0, 0, 0, 0.25) }
                Rectangle { width: 20; height: 20; radius: 10; color: "white" }
            }
        }
    }
}
