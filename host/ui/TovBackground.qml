import QtQuick

// Fills its container: a radial glow from above the top edge over the darkest grey.
Rectangle {
    anchors.fill: parent
    color: Tov.bgBottom

    Canvas {
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const g = getContext("2d")
            g.reset()
            const x = width * 0.5, y = height * -0.15
            const fill = g.createRadialGradient(x, y, 0, x, y, 1.15 * Math.max(width, height))
            fill.addColorStop(0, Tov.bgTop)
            fill.addColorStop(0.5, Tov.bgMid)
            fill.addColorStop(1, Tov.bgBottom)
            g.fillStyle = fill
            g.fillRect(0, 0, width, height)
        }
    }
}
