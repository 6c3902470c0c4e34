import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmo

// The account, the connection method, help, the language, the legal pages, account deletion, the
// version and sign-out. Pushed over the home screen; pushes the devices screen and the problem report.
Page {
    id: page

    objectName: "SettingsScreen"
    readonly property alias model: settingsModel
    readonly property alias languageDialog: languageDialog
    readonly property alias deleteDialog: deleteDialog
    readonly property alias snackBar: snackBar
    background: Rectangle { color: Theme.pageBackground }

    function _stack() { return page.StackView.view }

    SettingsModel {
        id: settingsModel
        language: Qt.uiLanguage
        onSnack: text => snackBar.show(text)
        onReturnToRoot: if (page._stack()) page._stack().pop(null)
    }

    Links {
        id: links
        language: Qt.uiLanguage
        onOpenFailed: message => snackBar.show(message)
    }

    Component {
        id: devicesPage
        DevicesScreen {}
    }
    Component {
        id: reportPage
        ReportScreen {
            onSent: message => snackBar.show(message)
        }
    }

    header: PageHeader {
        title: qsTranslate("AppLocalizations", "Settings")
        onBack: if (page._stack()) page._stack().pop()
    }

    component SectionLabel: Label {
        color: Theme.muted
        font.pixelSize: Theme.smallSize
        Layout.leftMargin: Theme.smallSpacing
        Layout.topMargin: Theme.spacing
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth - 2 * Theme.pagePadding
            x: Theme.pagePadding
            spacing: Theme.smallSpacing

            Item { implicitHeight: Theme.smallSpacing }

            // The account card; it leads to the devices only while an account is loaded.
            ItemDelegate {
                id: accountCard
                objectName: "accountCard"
                Layout.fillWidth: true
                enabled: settingsModel.hasAccount
                focusPolicy: settingsModel.hasAccount ? Qt.StrongFocus : Qt.NoFocus
                padding: Theme.spacing
                Accessible.role: settingsModel.hasAccount ? Accessible.Button : Accessible.StaticText
                Accessible.name: qsTranslate("AppLocalizations", "Account") + ": " + settingsModel.email
                Accessible.description: devicesLine.visible ? devicesLine.text : ""
                Keys.onReturnPressed: if (enabled) clicked()
                Keys.onEnterPressed: if (enabled) clicked()
                onClicked: if (page._stack()) page._stack().push(devicesPage)
                background: Rectangle {
                    radius: Theme.cardRadius
                    color: accountCard.down ? Theme.fieldFill : Theme.cardSurface
                    border.width: accountCard.visualFocus ? Theme.focusBorderWidth : Theme.borderWidth
                    border.color: accountCard.visualFocus ? Theme.accent : Theme.outline
                }
                contentItem: RowLayout {
                    spacing: Theme.spacing
                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        Label {
                            text: qsTranslate("AppLocalizations", "Account")
                            color: Theme.muted
                            font.pixelSize: Theme.smallSize
                        }
                        Label {
                            objectName: "accountEmail"
                            text: settingsModel.email
                            color: Theme.primaryText
                            font.pixelSize: Theme.bodySize
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            id: devicesLine
                            objectName: "devicesLine"
                            visible: settingsModel.hasAccount
                            text: qsTranslate("AppLocalizations", "My devices") + " · " + qsTranslate("AppLocalizations", "Devices: ")
                                  + settingsModel.deviceCount + qsTranslate("AppLocalizations", " of ") + settingsModel.deviceLimit
                            color: Theme.muted
                            font.pixelSize: Theme.smallSize
                            Layout.fillWidth: true
                        }
                    }
                    Icon {
                        visible: settingsModel.hasAccount
                        name: "chevron"
                        color: Theme.muted
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                    }
                }
            }

            SectionLabel { text: qsTranslate("AppLocalizations", "Connection") }
            SettingsCard {
                ProtocolTile { viewModel: settingsModel }
            }

            SectionLabel { text: qsTranslate("AppLocalizations", "Help") }
            SettingsCard {
                SettingsRow {
                    objectName: "reportRow"
                    title: qsTranslate("AppLocalizations", "Report a problem")
                    subtitle: qsTranslate("AppLocalizations", "Sends us the connection log")
                    mark: "chevron"
                    onClicked: if (page._stack()) page._stack().push(reportPage)
                }
                CardDivider {}
                SettingsRow {
                    id: inviteRow
                    objectName: "inviteRow"
                    title: qsTranslate("AppLocalizations", "Invite a friend")
                    subtitle: qsTranslate("AppLocalizations", "Send a link to velmo VPN")
                    onClicked: settingsModel.invite(inviteRow.Window.window,
                                            inviteRow.mapToItem(null, 0, 0, inviteRow.width, inviteRow.height))
                }
                CardDivider {}
                SettingsRow {
                    objectName: "supportRow"
                    title: qsTranslate("AppLocalizations", "Support")
                    subtitle: settingsModel.supportEmail
                    onClicked: links.openSupportEmail()
                }
            }

            SectionLabel { text: qsTranslate("AppLocalizations", "App") }
            SettingsCard {
                SettingsRow {
                    objectName: "languageRow"
                    title: qsTranslate("AppLocalizations", "Language")
                    subtitle: settingsModel.languageName
                    onClicked: languageDialog.open()
                }
                CardDivider {}
                SettingsRow {
                    objectName: "privacyRow"
                    title: qsTranslate("AppLocalizations", "Privacy Policy")
                    mark: "openInNew"
                    onClicked: links.openSitePage("/privacy")
                }
                CardDivider {}
                SettingsRow {
                    objectName: "termsRow"
                    title: qsTranslate("AppLocalizations", "Terms of Use")
                    mark: "openInNew"
                    onClicked: links.openSitePage("/terms")
                }
                CardDivider {}
                SettingsRow {
                    objectName: "deleteRow"
                    title: qsTranslate("AppLocalizations", "Delete account")
                    subtitle: qsTranslate("AppLocalizations", "Your account, access code and all devices — right away")
                    enabled: !settingsModel.busy
                    onClicked: deleteDialog.open()
                }
                CardDivider {}
                SettingsRow {
                    objectName: "versionRow"
                    title: qsTranslate("AppLocalizations", "Version")
                    subtitle: settingsModel.version
                    tappable: false
                }
            }

            Button {
                id: signOutButton
                objectName: "signOutButton"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing
                implicitHeight: Theme.buttonHeight
                text: qsTranslate("AppLocalizations", "Sign out of account")
                enabled: !settingsModel.busy
                flat: true
                Accessible.name: text
                Keys.onReturnPressed: if (enabled) clicked()
                Keys.onEnterPressed: if (enabled) clicked()
                onClicked: settingsModel.signOut()
                contentItem: Item {
                    implicitHeight: signOutLabel.implicitHeight
                    Label {
                        id: signOutLabel
                        anchors.centerIn: parent
                        visible: !settingsModel.busy
                        text: signOutButton.text
                        color: Theme.danger
                        font.pixelSize: Theme.buttonTextSize
                        font.weight: Font.DemiBold
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: settingsModel.busy
                        running: settingsModel.busy
                        width: 24
                        height: 24
                        Material.accent: Theme.danger
                    }
                }
                background: Rectangle {
                    radius: Theme.buttonRadius
                    color: signOutButton.down ? Theme.fieldFill : "transparent"
                    border.width: signOutButton.visualFocus ? Theme.focusBorderWidth : Theme.borderWidth
                    border.color: signOutButton.visualFocus ? Theme.danger : Theme.outline
                }
            }

            Item { implicitHeight: Theme.pagePadding }
        }
    }

    // Choosing an option closes the dialog with it; dismissing it chooses nothing.
    Dialog {
        id: languageDialog
        objectName: "languageDialog"
        title: qsTranslate("AppLocalizations", "Language")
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
        width: Math.max(240, Math.min(page.width - 2 * Theme.pagePadding, 360))

        function choose(value) {
            close()
            settingsModel.chooseLanguage(value)
        }

        // The focus starts on the saved choice, so Enter right away keeps it.
        onOpened: {
            for (let index = 0; index < options.count; ++index) {
                if (options.itemAt(index).checked) {
                    options.itemAt(index).forceActiveFocus()
                    return
                }
            }
            options.itemAt(0).forceActiveFocus()
        }

        contentHeight: languageOptions.implicitHeight

        ColumnLayout {
            id: languageOptions
            width: languageDialog.availableWidth
            spacing: 0
            Repeater {
                id: options
                model: [
                    { value: "", name: qsTranslate("AppLocalizations", "System default") },
                    { value: "ru", name: "Русский" },
                    { value: "uk", name: "Українська" },
                    { value: "en", name: "English" }
                ]
                delegate: RadioDelegate {
                    required property var modelData
                    objectName: "language_" + (modelData.value === "" ? "system" : modelData.value)
                    text: modelData.name
                    checked: settingsModel.savedLanguage === modelData.value
                    Layout.fillWidth: true
                    Material.accent: Theme.accent
                    Accessible.name: text
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: languageDialog.choose(modelData.value)
                }
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: qsTranslate("AppLocalizations", "Delete your account?")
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

        onOpened: cancelDelete.forceActiveFocus()

        contentHeight: deleteText.implicitHeight

        Label {
            id: deleteText
            width: deleteDialog.availableWidth
            text: qsTranslate("AppLocalizations", "Your account, access code, all your devices and statistics will be deleted. The VPN will stop working on all devices. This cannot be undone.")
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            TextAction {
                id: cancelDelete
                objectName: "cancelDelete"
                text: qsTranslate("AppLocalizations", "Cancel")
                onClicked: deleteDialog.close()
            }
            TextAction {
                objectName: "confirmDelete"
                text: qsTranslate("AppLocalizations", "Delete forever")
                Material.foreground: Theme.danger
                onClicked: {
                    deleteDialog.close()
                    settingsModel.deleteAccount()
                }
            }
        }
    }

    SnackBarHost { id: snackBar }
}
