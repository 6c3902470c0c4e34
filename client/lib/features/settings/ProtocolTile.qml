import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmo

// The collapsed-by-default choice of the connection method, and the method in use while connected.
ColumnLayout {
    id: protocol

    required property SettingsModel viewModel
    property bool expanded: false

    spacing: 0
    Layout.fillWidth: true

    // One of the three methods; the accent marks the saved one.
    component ModeTile: ItemDelegate {
        id: tile
        property string mode
        property string title
        property string subtitle
        property bool chosen: false

        focusPolicy: Qt.StrongFocus
        Layout.fillWidth: true
        leftPadding: Theme.spacing
        rightPadding: Theme.smallSpacing
        Accessible.role: Accessible.RadioButton
        Accessible.checkable: true
        Accessible.checked: chosen
        Accessible.name: title
        Accessible.description: subtitle
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            color: tile.down ? Theme.fieldFill : "transparent"
            radius: Theme.cardRadius / 2
            border.width: tile.visualFocus ? Theme.focusBorderWidth : 0
            border.color: Theme.accent
        }
        contentItem: RowLayout {
            spacing: Theme.smallSpacing
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: tile.title
                    color: tile.chosen ? Theme.accent : Theme.primaryText
                    font.pixelSize: Theme.bodySize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: tile.subtitle
                    color: Theme.muted
                    font.pixelSize: Theme.smallSize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            RadioButton {
                checked: tile.chosen
                focusPolicy: Qt.NoFocus
                Accessible.ignored: true
                Material.accent: Theme.accent
                onClicked: tile.clicked()
            }
        }
    }

    ItemDelegate {
        id: header
        objectName: "protocolTile"
        focusPolicy: Qt.StrongFocus
        Layout.fillWidth: true
        leftPadding: Theme.spacing
        rightPadding: Theme.spacing
        Accessible.role: Accessible.Button
        Accessible.name: qsTranslate("AppLocalizations", "Advanced")
        Accessible.description: qsTranslate("AppLocalizations", "Connection protocol — for experienced users")
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: protocol.expanded = !protocol.expanded
        background: Rectangle {
            color: header.down ? Theme.fieldFill : "transparent"
            radius: Theme.cardRadius / 2
            border.width: header.visualFocus ? Theme.focusBorderWidth : 0
            border.color: Theme.accent
        }
        contentItem: RowLayout {
            spacing: Theme.spacing
            Icon {
                name: "tune"
                color: Theme.muted
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: qsTranslate("AppLocalizations", "Advanced")
                    color: Theme.primaryText
                    font.pixelSize: Theme.bodySize
                    Layout.fillWidth: true
                }
                Label {
                    text: qsTranslate("AppLocalizations", "Connection protocol — for experienced users")
                    color: Theme.muted
                    font.pixelSize: Theme.smallSize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Icon {
                name: protocol.expanded ? "expandLess" : "expandMore"
                color: Theme.muted
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
            }
        }
    }

    ModeTile {
        objectName: "modeAuto"
        visible: protocol.expanded
        mode: "auto"
        title: qsTranslate("AppLocalizations", "Automatic")
        subtitle: qsTranslate("AppLocalizations", "Tries each method until one works and remembers it")
        chosen: protocol.viewModel.transportMode === mode
        onClicked: protocol.viewModel.chooseMode(mode)
    }
    ModeTile {
        objectName: "modeWireguardOnly"
        visible: protocol.expanded
        mode: "wireguardOnly"
        title: qsTranslate("AppLocalizations", "WireGuard only")
        subtitle: qsTranslate("AppLocalizations", "Maximum speed; with obfuscation where the server supports it")
        chosen: protocol.viewModel.transportMode === mode
        onClicked: protocol.viewModel.chooseMode(mode)
    }
    ModeTile {
        objectName: "modeXrayOnly"
        visible: protocol.expanded
        mode: "xrayOnly"
        title: qsTranslate("AppLocalizations", "Backup channel only")
        subtitle: qsTranslate("AppLocalizations", "XRay Reality — when WireGuard is known to be blocked")
        chosen: protocol.viewModel.transportMode === mode
        onClicked: protocol.viewModel.chooseMode(mode)
    }
    Label {
        objectName: "nowRow"
        visible: protocol.expanded && protocol.viewModel.nowDetail !== ""
        text: qsTranslate("AppLocalizations", "Now: ") + protocol.viewModel.nowDetail
        color: Theme.muted
        font.pixelSize: Theme.smallSize
        wrapMode: Text.Wrap
        Accessible.name: text
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacing
        Layout.rightMargin: Theme.spacing
        Layout.bottomMargin: Theme.smallSpacing
    }
}
