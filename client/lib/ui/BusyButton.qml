import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmo

// The filled accent button of an action that runs for a while: disabled while `busy`, with a small
// progress indicator in place of its label.
Button {
    id: control

    property bool busy: false

    enabled: !busy
    implicitHeight: Theme.buttonHeight
    font.pixelSize: Theme.buttonTextSize
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    Accessible.name: text
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Text {
            id: label
            anchors.centerIn: parent
            visible: !control.busy
            text: control.text
            font: control.font
            color: Theme.textOnAccent
            opacity: control.enabled ? 1 : 0.6
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: control.busy
            running: control.busy
            width: 32
            height: 32
            Material.accent: Theme.textOnAccent
        }
    }

    background: Rectangle {
        radius: Theme.buttonRadius
        color: Theme.accent
        opacity: control.enabled || control.busy ? 1 : 0.45
        border.width: control.visualFocus ? Theme.focusBorderWidth : 0
        border.color: Theme.primaryText
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.textOnAccent
            opacity: control.down ? 0.16 : control.hovered ? 0.08 : 0
        }
    }
}
