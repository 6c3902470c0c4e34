import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmo

// A problem description sent with the app's configuration and its recent log. Pushed over Settings; it
// closes once the report went through, handing the reply to `sent` for the page below to show.
Page {
    id: page

    objectName: "ReportScreen"
    readonly property alias model: reportModel
    readonly property alias snackBar: snackBar
    property string _reply
    signal sent(string message)
    background: Rectangle { color: Theme.pageBackground }

    ReportModel {
        id: reportModel
        language: Qt.uiLanguage
        onSnack: text => {
            page._reply = text
            snackBar.show(text)
        }
        onClose: {
            page.sent(page._reply)
            if (page.StackView.view)
                page.StackView.view.pop()
        }
    }

    header: PageHeader {
        title: qsTranslate("AppLocalizations", "Report a problem")
        onBack: if (page.StackView.view) page.StackView.view.pop()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pagePadding
        spacing: Theme.smallSpacing

        Label {
            text: qsTranslate("AppLocalizations", "What happened?")
            color: Theme.muted
            font.pixelSize: Theme.smallSize
        }
        ScrollView {
            id: scroll
            Layout.fillWidth: true
            // At least 4 lines and at most 10 before the text scrolls.
            Layout.preferredHeight: Math.max(4, Math.min(10, message.lineCount)) * message.lineHeight
                                    + message.topPadding + message.bottomPadding
            TextArea {
                id: message
                objectName: "messageField"
                readonly property real lineHeight: fontMetrics.lineSpacing
                placeholderText: qsTranslate("AppLocalizations", "For example: it won't connect on mobile data, but works on Wi-Fi")
                wrapMode: TextEdit.Wrap
                padding: 12
                focus: true
                color: Theme.primaryText
                font.pixelSize: Theme.bodySize
                Accessible.name: qsTranslate("AppLocalizations", "What happened?")
                KeyNavigation.priority: KeyNavigation.BeforeItem
                KeyNavigation.tab: sendButton
                // The field holds at most 2000 characters.
                onTextChanged: if (length > reportModel.maxLength) remove(reportModel.maxLength, length)
                background: Rectangle {
                    radius: Theme.fieldRadius
                    color: Theme.fieldFill
                    border.width: message.activeFocus ? Theme.focusBorderWidth : Theme.borderWidth
                    border.color: message.activeFocus ? Theme.accent : Theme.outline
                }
                FontMetrics {
                    id: fontMetrics
                    font: message.font
                }
            }
        }
        Label {
            objectName: "messageCounter"
            text: message.length + "/" + reportModel.maxLength
            color: Theme.muted
            font.pixelSize: Theme.smallSize
            Layout.alignment: Qt.AlignRight
            Accessible.ignored: true
        }
        Label {
            text: qsTranslate("AppLocalizations", "Along with your message we'll send the app version, system, connection method and connection error log. We don't send which sites you visited.")
            color: Theme.muted
            font.pixelSize: Theme.smallSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        BusyButton {
            id: sendButton
            objectName: "sendButton"
            text: qsTranslate("AppLocalizations", "Send")
            busy: reportModel.sending
            Layout.fillWidth: true
            Layout.topMargin: Theme.smallSpacing
            KeyNavigation.backtab: message
            onClicked: reportModel.send(message.text)
        }
        Item { Layout.fillHeight: true }
    }

    SnackBarHost { id: snackBar }
}
