import QtQuick
import QtQuick.Layouts

// A rounded panel around a vertical stack.
Rectangle {
    property real padding: 14
    property alias spacing: stack.spacing
    default property alias content: stack.data

    Layout.fillWidth: true
    Layout.leftMargin: 18
    Layout.rightMargin: 18
    implicitHeight: stack.implicitHeight + 2 * padding

    ColumnLayout {
        id: stack
        anchors.fill: parent
        anchors.margins: parent.padding
    }
}
