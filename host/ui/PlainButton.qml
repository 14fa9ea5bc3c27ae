import QtQuick
import QtQuick.Templates as T

// A button that is only its label.
T.Button {
    id: button
    property color colour: Tov.fg
    property real size: 12
    property int weight: Font.DemiBold
    padding: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    focusPolicy: Qt.NoFocus
    hoverEnabled: false
    font.family: Tov.rounded
    font.pointSize: Tov.pt(size)
    font.weight: weight
    contentItem: Text {
        objectName: button.objectName + "Label"
        text: button.text
        font: button.font
        color: button.colour
    }
    background: null
}
