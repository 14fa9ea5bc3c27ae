import QtQuick

// One symbol of the icon set, `size` points square, in `color`.
Image {
    property string name
    property real size: 15
    property color color: Tov.fg

    width: size
    height: size
    sourceSize: Qt.size(size, size)
    fillMode: Image.PreserveAspectFit
    // The provider reads the colour as #AARRGGBB; "#" cannot stand in an image address.
    source: name.length > 0 ? "image://tovicon/" + name + "/" + Qt.rgba(color.r, color.g, color.b, color.a).toString().substring(1)
                            : ""
}
