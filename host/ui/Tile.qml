import QtQuick

// A symbol in a 38 × 38 rounded square of its own tint.
Rectangle {
    property alias icon: symbol.name
    property alias iconColor: symbol.color
    width: 38
    height: 38
    implicitWidth: 38
    implicitHeight: 38
    radius: 12
    TovIcon { id: symbol; size: 18; anchors.centerIn: parent }
}
