import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// One entry of the locations list: the whole tile is the tap target; a marked tile has the accent
// border and ends with a check circle.
AbstractButton {
    id: tile

    property bool marked: false
    property string subtitle
    property bool subtitleShield: false
    default property alias leading: leadingSlot.data

    implicitHeight: Math.max(64, row.implicitHeight + 2 * 14)
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.RadioButton
    Accessible.name: subtitle !== "" ? text + ", " + subtitle : text
    Accessible.checkable: true
    Accessible.checked: marked
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: 16
        color: Theme.cardSurface
        border.width: tile.marked || tile.visualFocus ? 2 : 1
        border.color: tile.marked ? Theme.accent : tile.visualFocus ? Theme.primaryText : Theme.outline
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.primaryText
            opacity: tile.down ? 0.08 : tile.hovered ? 0.04 : 0
        }
    }

    contentItem: RowLayout {
        id: row
        spacing: 14

        Item {
            id: leadingSlot
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: tile.text
                color: Theme.primaryText
                font.pixelSize: Theme.bodySize + 1
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            RowLayout {
                visible: tile.subtitle !== ""
                spacing: 4
                Layout.fillWidth: true
                Icon {
                    visible: tile.subtitleShield
                    name: "shieldOutline"
                    color: Theme.muted
                    lineWidth: 2.2
                    Layout.preferredWidth: 13
                    Layout.preferredHeight: 13
                }
                Label {
                    text: tile.subtitle
                    color: Theme.muted
                    font.pixelSize: Theme.smallSize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
        Rectangle {
            objectName: "checkMark"
            visible: tile.marked
            width: 24
            height: 24
            radius: 12
            color: Theme.accent
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Icon {
                name: "check"
                color: "white"
                lineWidth: 2.6
                anchors.centerIn: parent
                width: 16
                height: 16
            }
        }
    }

    padding: 14
    leftPadding: 16
    rightPadding: 16
}
