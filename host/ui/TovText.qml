import QtQuick

// Text in the rounded design, in points.
Text {
    property real size: 13
    color: Tov.fg
    font.family: Tov.rounded
    font.pointSize: Tov.pt(size)
}
