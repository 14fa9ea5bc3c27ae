import QtQuick
import QtQuick.Layouts

// A settings section: its title in small accent capitals, then its rows.
ColumnLayout {
    property string title
    default property alias rows: body.data

    Layout.fillWidth: true
    spacing: 8

    TovText {
        text: parent.title.toUpperCase()
        size: 10.5
        font.weight: Font.Bold
        font.letterSpacing: 0.6
        color: Tov.accent
    }
    ColumnLayout {
        id: body
        Layout.fillWidth: true
        spacing: 8
    }
}
