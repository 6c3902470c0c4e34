import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmo

// Signed in, the account waits for an administrator. Each return to the application checks again.
Page {
    id: page

    objectName: "PendingScreen"
    readonly property alias model: model
    readonly property alias snackBar: snackBar
    background: Rectangle { color: Theme.pageBackground }
    Component.onCompleted: checkButton.forceActiveFocus()

    PendingViewModel {
        id: model
        auth: page.AppScope.auth
        language: Qt.uiLanguage
        onSnackBarRequested: text => snackBar.show(text)
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 2 * Theme.pagePadding)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 2 * Theme.pagePadding, 420)
            x: (scroller.width - width) / 2
            y: Math.max(Theme.pagePadding, (scroller.contentHeight - implicitHeight) / 2)
            spacing: Theme.spacing

            Rectangle {
                width: 72
                height: 72
                radius: 36
                color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.12)
                border.width: 1
                border.color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.40)
                Layout.alignment: Qt.AlignHCenter
                Icon {
                    name: "hourglass"
                    color: Theme.warning
                    anchors.centerIn: parent
                    width: 34
                    height: 34
                }
            }
            Label {
                text: qsTranslate("AppLocalizations", "Request under review")
                color: Theme.primaryText
                font.pixelSize: Theme.titleSize
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "explanation"
                text: model.explanation
                color: Theme.muted
                font.pixelSize: Theme.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "errorText"
                visible: model.errorText !== ""
                text: model.errorText
                color: Theme.danger
                font.pixelSize: Theme.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                Layout.fillWidth: true
            }
            BusyButton {
                id: checkButton
                objectName: "checkButton"
                text: qsTranslate("AppLocalizations", "Check status")
                font.capitalization: Font.MixedCase
                busy: model.busy
                Layout.fillWidth: true
                Layout.topMargin: Theme.smallSpacing
                onClicked: model.check()
            }
            Button {
                objectName: "signOutButton"
                text: qsTranslate("AppLocalizations", "Sign out")
                font.capitalization: Font.MixedCase
                flat: true
                enabled: !model.busy
                Material.foreground: Theme.accent
                Accessible.name: text
                Layout.alignment: Qt.AlignHCenter
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: model.signOut()
            }
        }
    }

    SnackBarHost {
        id: snackBar
    }
}
