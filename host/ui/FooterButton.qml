import QtQuick

PlainButton {
    size: 12
    weight: Font.DemiBold
    colour: Tov.mut(0.5)
    leftPadding: 8
    rightPadding: 8
    topPadding: 5
    bottomPadding: 5
}
