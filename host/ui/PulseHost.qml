import QtQuick

// Fades `target` from full to 40 % opacity over 0.9 s and back, over and over, while it is shown.
SequentialAnimation {
    id: pulse
    property Item target
    property bool enabled: true

    running: enabled && target !== null && target.visible
    loops: Animation.Infinite
    onStopped: if (target) target.opacity = 1

    NumberAnimation { target: pulse.target; property: "opacity"; from: 1; to: 0.4; duration: 900; easing.type: Easing.InOutQuad }
    NumberAnimation { target: pulse.target; property: "opacity"; from: 0.4; to: 1; duration: 900; easing.type: Easing.InOutQuad }
}
