import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmo

// The account's devices, this computer first: rename any of them, remove any other. Pushed over
// Settings; the list comes from the backend at every visit.
Page {
    id: page

    objectName: "DevicesScreen"
    readonly property alias model: devicesModel
    readonly property alias renameDialog: renameDialog
    readonly property alias removeDialog: removeDialog
    readonly property alias snackBar: snackBar
    background: Rectangle { color: Theme.pageBackground }

    DevicesModel {
        id: devicesModel
        language: Qt.uiLanguage
        onSnack: text => snackBar.show(text)
    }

    // After the first frame, as the list loads at each visit.
    Component.onCompleted: Qt.callLater(devicesModel.load)

    Shortcut {
        sequences: [StandardKey.Refresh]
        onActivated: devicesModel.load()
    }

    header: PageHeader {
        title: qsTranslate("AppLocalizations", "My devices")
        onBack: if (page.StackView.view) page.StackView.view.pop()
    }

    Flickable {
        id: list
        objectName: "deviceList"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pagePadding
        boundsBehavior: Flickable.DragOverBounds
        // Pulling the list down past its top loads it again.
        onDragEnded: if (contentY < -64) devicesModel.load()

        BusyIndicator {
            objectName: "refreshSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            y: -height - Theme.smallSpacing - list.contentY / 4
            visible: devicesModel.loaded && (devicesModel.loading || list.contentY < -16)
            running: visible
            Material.accent: Theme.accent
            width: 32
            height: 32
        }

        ColumnLayout {
            id: column
            x: Theme.pagePadding
            y: Theme.pagePadding
            width: list.width - 2 * Theme.pagePadding
            spacing: Theme.smallSpacing

            // The first load failed.
            ColumnLayout {
                visible: devicesModel.loadFailed && !devicesModel.loaded
                spacing: Theme.spacing
                Layout.fillWidth: true
                Layout.topMargin: Theme.pagePadding
                Label {
                    text: qsTranslate("AppLocalizations", "Couldn't load devices")
                    color: Theme.muted
                    font.pixelSize: Theme.bodySize
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                TextAction {
                    objectName: "retryButton"
                    text: qsTranslate("AppLocalizations", "Retry")
                    leftPadding: 24
                    rightPadding: 24
                    implicitHeight: 44
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: devicesModel.load()
                    background: Rectangle {
                        radius: Theme.buttonRadius
                        color: "transparent"
                        border.width: parent.visualFocus ? Theme.focusBorderWidth : Theme.borderWidth
                        border.color: parent.visualFocus ? Theme.accent : Theme.outline
                    }
                }
            }

            BusyIndicator {
                objectName: "loadingIndicator"
                visible: !devicesModel.loadFailed && !devicesModel.loaded
                running: visible
                Material.accent: Theme.accent
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.pagePadding
            }

            Label {
                objectName: "countLine"
                visible: devicesModel.loaded && devicesModel.hasAccount
                text: qsTranslate("AppLocalizations", "Devices: ") + devicesModel.devices.length
                      + qsTranslate("AppLocalizations", " of ") + devicesModel.deviceLimit
                color: Theme.muted
                font.pixelSize: Theme.smallSize
                Layout.leftMargin: Theme.smallSpacing
            }

            Rectangle {
                visible: devicesModel.loaded
                Layout.fillWidth: true
                implicitHeight: tiles.implicitHeight
                radius: Theme.cardRadius
                color: Theme.cardSurface
                border.width: Theme.borderWidth
                border.color: Theme.outline

                ColumnLayout {
                    id: tiles
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0
                    Repeater {
                        objectName: "deviceTiles"
                        model: devicesModel.devices
                        delegate: ColumnLayout {
                            required property var modelData
                            required property int index
                            spacing: 0
                            Layout.fillWidth: true
                            Rectangle {
                                visible: index > 0
                                Layout.fillWidth: true
                                Layout.leftMargin: Theme.spacing
                                Layout.rightMargin: Theme.spacing
                                implicitHeight: 1
                                color: Theme.outline
                            }
                            DeviceTile {
                                device: modelData
                                onRenameRequested: renameDialog.ask(modelData)
                                onRemoveRequested: removeDialog.ask(modelData)
                            }
                        }
                    }
                }
            }

            Label {
                objectName: "freePlanNote"
                visible: devicesModel.loaded && devicesModel.deviceLimit === 1
                text: qsTranslate("AppLocalizations", "The free plan allows one device: signing in on a new one disconnects the previous one.")
                color: Theme.muted
                font.pixelSize: Theme.smallSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.leftMargin: Theme.smallSpacing
            }
        }
    }

    // "Save" and Enter close it with the field's text, "Cancel" and dismissing without a result.
    Dialog {
        id: renameDialog
        objectName: "renameDialog"
        property var device: null
        title: qsTranslate("AppLocalizations", "Rename")
        modal: true
        // The header and the buttons take the card colour too.
        Material.background: Theme.cardSurface
        background: Rectangle {
            color: Theme.cardSurface
            radius: Theme.cardRadius
            border.width: Theme.borderWidth
            border.color: Theme.outline
        }
        anchors.centerIn: Overlay.overlay
        width: Math.max(240, Math.min(page.width - 2 * Theme.pagePadding, 380))

        function ask(device) {
            renameDialog.device = device
            nameField.text = device.name
            open()
        }
        function save() {
            const id = device.id
            const text = nameField.text
            close()
            devicesModel.rename(id, text)
        }

        onOpened: {
            nameField.forceActiveFocus()
            nameField.selectAll()
        }

        contentHeight: renameFields.implicitHeight

        ColumnLayout {
            id: renameFields
            width: renameDialog.availableWidth
            spacing: 4
            Label {
                text: qsTranslate("AppLocalizations", "Name")
                color: Theme.muted
                font.pixelSize: Theme.smallSize
            }
            TextField {
                id: nameField
                objectName: "nameField"
                maximumLength: 60
                Layout.fillWidth: true
                Accessible.name: qsTranslate("AppLocalizations", "Name")
                onAccepted: renameDialog.save()
            }
            Label {
                objectName: "nameCounter"
                text: nameField.length + "/" + nameField.maximumLength
                color: Theme.muted
                font.pixelSize: Theme.smallSize
                Layout.alignment: Qt.AlignRight
                Accessible.ignored: true
            }
        }

        footer: DialogButtonBox {
            TextAction {
                objectName: "cancelRename"
                text: qsTranslate("AppLocalizations", "Cancel")
                onClicked: renameDialog.close()
            }
            TextAction {
                objectName: "saveRename"
                text: qsTranslate("AppLocalizations", "Save")
                onClicked: renameDialog.save()
            }
        }
    }

    Dialog {
        id: removeDialog
        objectName: "removeDialog"
        property var device: null
        modal: true
        // The header and the buttons take the card colour too.
        Material.background: Theme.cardSurface
        background: Rectangle {
            color: Theme.cardSurface
            radius: Theme.cardRadius
            border.width: Theme.borderWidth
            border.color: Theme.outline
        }
        anchors.centerIn: Overlay.overlay
        width: Math.max(240, Math.min(page.width - 2 * Theme.pagePadding, 400))

        // Set when asked rather than bound: a title bound to `device` loops through the header's height.
        function ask(device) {
            removeDialog.device = device
            removeDialog.title = qsTranslate("AppLocalizations", "Remove “") + device.name
                                 + qsTranslate("AppLocalizations", "”?")
            open()
        }

        onOpened: cancelRemove.forceActiveFocus()

        contentHeight: removeText.implicitHeight

        Label {
            id: removeText
            width: removeDialog.availableWidth
            text: qsTranslate("AppLocalizations", "The VPN will stop working on it. To connect it again, sign in on it with your access code.")
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            TextAction {
                id: cancelRemove
                objectName: "cancelRemove"
                text: qsTranslate("AppLocalizations", "Cancel")
                onClicked: removeDialog.close()
            }
            TextAction {
                objectName: "confirmRemove"
                text: qsTranslate("AppLocalizations", "Remove")
                Material.foreground: Theme.danger
                onClicked: {
                    const id = removeDialog.device.id
                    removeDialog.close()
                    devicesModel.remove(id)
                }
            }
        }
    }

    SnackBarHost { id: snackBar }
}
