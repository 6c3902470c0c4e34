import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmo

// One device: its platform's icon, its name (this computer marked), when it last connected, and a menu
// with "Rename" and, for any other device, "Remove".
ItemDelegate {
    id: tile

    // An entry of DevicesModel.devices.
    required property var device
    signal renameRequested()
    signal removeRequested()

    Layout.fillWidth: true
    leftPadding: Theme.spacing
    rightPadding: Theme.smallSpacing
    focusPolicy: Qt.NoFocus
    Accessible.ignored: true
    background: null

    contentItem: RowLayout {
        spacing: Theme.spacing
        Icon {
            name: tile.device.icon
            color: tile.device.thisDevice ? Theme.accent : Theme.muted
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            // The name in semibold; this computer's mark after it in the accent colour, normal weight.
            RowLayout {
                spacing: 0
                Layout.fillWidth: true
                Label {
                    objectName: "deviceName"
                    text: tile.device.name
                    textFormat: Text.PlainText
                    color: Theme.primaryText
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                }
                Label {
                    objectName: "thisDeviceMark"
                    visible: tile.device.thisDevice
                    text: " · " + qsTranslate("AppLocalizations", "this device")
                    color: Theme.accent
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Normal
                }
                Item { Layout.fillWidth: true }
            }
            Label {
                objectName: "deviceSubtitle"
                text: tile.device.lastSeen !== ""
                      ? qsTranslate("AppLocalizations", "Last connected: ") + tile.device.lastSeen
                      : qsTranslate("AppLocalizations", "Not connected yet")
                color: Theme.muted
                font.pixelSize: Theme.smallSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        ToolButton {
            id: menuButton
            objectName: "deviceMenuButton"
            focusPolicy: Qt.StrongFocus
            Accessible.name: qsTranslate("AppLocalizations", "Actions") + ": " + tile.device.name
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: menu.open()
            contentItem: Icon {
                name: "more"
                color: Theme.muted
            }

            Menu {
                id: menu
                objectName: "deviceMenu"
                y: menuButton.height
                // This computer is never offered for removal.
                Component.onCompleted: if (!tile.device.removable) menu.removeItem(removeItem)
                MenuItem {
                    objectName: "renameItem"
                    text: qsTranslate("AppLocalizations", "Rename")
                    Accessible.name: text
                    onTriggered: tile.renameRequested()
                }
                MenuItem {
                    id: removeItem
                    objectName: "removeItem"
                    text: qsTranslate("AppLocalizations", "Remove")
                    Material.foreground: Theme.danger
                    Accessible.name: text
                    onTriggered: tile.removeRequested()
                }
            }
        }
    }
}
