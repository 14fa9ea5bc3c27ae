pragma Singleton
import QtQuick

// The host's one look: dark warm greys, a periwinkle accent, rounded type.
QtObject {
    // 0xRRGGBB and an opacity; bits above the 24th are ignored.
    function hex(rgb, alpha) {
        const value = rgb & 0xFFFFFF
        return Qt.rgba(((value >> 16) & 0xFF) / 255, ((value >> 8) & 0xFF) / 255, (value & 0xFF) / 255,
                       alpha === undefined ? 1 : alpha)
    }
    // White at `opacity`.
    function surface(opacity) { return Qt.rgba(1, 1, 1, opacity) }
    // Muted text: the text colour at `opacity`.
    function mut(opacity) { return Qt.rgba(fg.r, fg.g, fg.b, opacity) }
    function withAlpha(colour, opacity) { return Qt.rgba(colour.r, colour.g, colour.b, opacity) }

    readonly property color accent: hex(0x8FA8F2)
    readonly property color accentLight: hex(0xC3D1F8)
    readonly property color green: hex(0x63C58F)
    readonly property color greenLight: hex(0xA9E2C8)
    readonly property color amber: hex(0xE9B872)
    readonly property color amberLight: hex(0xEFCB9A)
    readonly property color red: hex(0xE98980)
    readonly property color redLight: hex(0xE99A91)
    readonly property color fg: hex(0xF2EFEA)
    readonly property color bgTop: hex(0x2B2833)
    readonly property color bgMid: hex(0x211F26)
    readonly property color bgBottom: hex(0x1B191F)
    readonly property color popover: hex(0x242227)
    // Text on the accent and green buttons, and on "Allow".
    readonly property color onButton: hex(0x1B1A1F)
    readonly property color onAllow: hex(0x14261C)

    readonly property real rCard: 18
    readonly property real rTile: 13
    readonly property real rField: 12
    readonly property real rButton: 22

    // Sizes are given in points of 1/96 inch, the unit of the layout; a display set to another
    // font resolution scales the text with it.
    function pt(size) { return size * 0.75 }

    // The rounded design: shipped with the program, so that every machine draws the same.
    readonly property string rounded: "Quicksand"
}
