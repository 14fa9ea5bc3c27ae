import QtQuick
import QtQuick.Templates as T

// A plain text field on a faint rounded ground. Return does nothing here: no submit action.
T.TextField {
    id: field
    implicitWidth: 200
    implicitHeight: 32
    leftPadding: 11
    rightPadding: 11
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    color: Tov.fg
    selectionColor: Tov.withAlpha(Tov.accent, 0.5)
    selectedTextColor: Tov.fg
    font.family: Tov.rounded
    font.pointSize: Tov.pt(13)

    Text {
        x: field.leftPadding
        width: field.availableWidth
        height: field.height
        verticalAlignment: Text.AlignVCenter
        visible: field.length === 0 && field.preeditText.length === 0
        text: field.placeholderText
        font: field.font
        color: Tov.mut(0.4)
        elide: Text.ElideRight
    }
    background: Rectangle { radius: 9; color: Tov.surface(0.06) }
}
