import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// A full-width outlined button in the accent colour with a leading icon.
Button {
    id: control

    property string iconName

    implicitHeight: Theme.buttonHeight
    font.pixelSize: Theme.buttonTextSize
    font.weight: Font.DemiBold
    // The label as written, not in the capitals the Material style gives buttons.
    font.capitalization: Font.MixedCase
    Accessible.name: text
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        opacity: control.enabled ? 1 : 0.45

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Icon {
                name: control.iconName
                color: Theme.accent
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: control.text
                font: control.font
                color: Theme.accent
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        radius: Theme.buttonRadius
        color: control.down ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                            : control.hovered ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
                                              : "transparent"
        border.width: control.visualFocus ? Theme.focusBorderWidth : Theme.borderWidth
        border.color: control.visualFocus ? Theme.primaryText : Theme.accent
        opacity: control.enabled ? 1 : 0.45
    }
}
