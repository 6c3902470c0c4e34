import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// The bottom sheet through which a user without a code asks for one. Its form lives only while the
// sheet is open, so opening it again starts empty.
Drawer {
    id: sheet

    property QtObject auth
    readonly property RequestAccessViewModel model: content.item ? content.item.model : null

    objectName: "RequestAccessSheet"
    edge: Qt.BottomEdge
    modal: true
    interactive: false
    width: parent ? parent.width : 0
    height: Math.min(content.implicitHeight + 2 * Theme.pagePadding, parent ? parent.height * 0.9 : 0)
    background: Rectangle {
        color: Theme.cardSurface
        radius: 20
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }
    onOpened: if (content.item) content.item.focusField()

    Loader {
        id: content
        active: sheet.visible
        x: Theme.pagePadding
        y: Theme.pagePadding
        width: sheet.width - 2 * Theme.pagePadding
        sourceComponent: form
    }

    Component {
        id: form

        ColumnLayout {
            id: layout

            readonly property alias model: model
            function focusField() {
                if (!model.sent)
                    emailField.forceActiveFocus()
            }

            spacing: Theme.spacing

            RequestAccessViewModel {
                id: model
                auth: sheet.auth
                language: Qt.uiLanguage
                email: emailField.text
            }

            Label {
                text: qsTranslate("AppLocalizations", "Get a code")
                color: Theme.primaryText
                font.pixelSize: 20
                font.weight: Font.Bold
                Layout.fillWidth: true
            }
            Label {
                visible: !model.sent
                text: qsTranslate("AppLocalizations", "Leave your email and we will send an access code to it. Free: 10 GB a month at full speed. We review requests by hand, usually within a day. If you had a code and lost it, leave your email too and we will send it again.")
                color: Theme.muted
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                visible: !model.sent
                spacing: 6
                Layout.fillWidth: true
                Label {
                    text: qsTranslate("AppLocalizations", "Email")
                    color: Theme.muted
                    font.pixelSize: Theme.smallSize
                }
                TextField {
                    id: emailField
                    objectName: "emailField"
                    placeholderText: "name@example.com"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    EnterKey.type: Qt.EnterKeySend
                    font.pixelSize: Theme.bodySize
                    Accessible.name: qsTranslate("AppLocalizations", "Email")
                    Layout.fillWidth: true
                    onAccepted: model.send()
                }
            }
            ErrorBanner {
                objectName: "sheetError"
                visible: !model.sent && model.sheetErrorText !== ""
                text: model.sheetErrorText
                Layout.fillWidth: true
            }
            BusyButton {
                objectName: "sendButton"
                visible: !model.sent
                text: qsTranslate("AppLocalizations", "Send request")
                font.capitalization: Font.MixedCase
                busy: model.sending
                Layout.fillWidth: true
                onClicked: model.send()
            }
            Label {
                objectName: "receivedText"
                visible: model.sent
                text: qsTranslate("AppLocalizations", "Request received. Once an administrator approves it, an access code will be sent to your email.")
                color: Theme.primaryText
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            BusyButton {
                id: gotIt
                objectName: "gotItButton"
                visible: model.sent
                text: qsTranslate("AppLocalizations", "Got it")
                font.capitalization: Font.MixedCase
                Layout.fillWidth: true
                onVisibleChanged: if (visible) forceActiveFocus()
                onClicked: sheet.close()
            }
        }
    }
}
