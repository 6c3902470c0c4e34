import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmo

// Sign-in with the access code an administrator mailed, and the way to ask for one. The screen never
// navigates: a successful sign-in changes the controller's stage and the router swaps the screen.
Page {
    id: page

    objectName: "LoginScreen"
    readonly property alias model: model
    readonly property alias codeField: codeField
    readonly property alias requestSheet: requestSheet
    background: Rectangle { color: Theme.pageBackground }
    Component.onCompleted: codeField.forceActiveFocus()

    LoginViewModel {
        id: model
        auth: page.AppScope.auth
        language: Qt.uiLanguage
        code: codeField.text
    }
    Links {
        id: links
        language: Qt.uiLanguage
        onOpenFailed: message => snackBar.show(message)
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
                width: 64
                height: 64
                radius: 18
                Layout.alignment: Qt.AlignHCenter
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.accent }
                    GradientStop { position: 1; color: "#8B5CF6" }
                }
                Icon {
                    name: "shieldOutline"
                    color: "white"
                    anchors.centerIn: parent
                    width: 34
                    height: 34
                }
            }
            Label {
                text: qsTr("velmo VPN")
                color: Theme.primaryText
                font.pixelSize: Theme.titleSize
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label {
                text: qsTr("Enter the access code from your email.")
                color: Theme.muted
                font.pixelSize: Theme.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                Layout.topMargin: Theme.smallSpacing

                Label {
                    text: qsTr("Access code")
                    color: Theme.muted
                    font.pixelSize: Theme.smallSize
                }
                TextField {
                    id: codeField
                    objectName: "codeField"
                    placeholderText: "XXXX-XXXX-XXXX-XXXX"
                    validator: AccessKeyInputFormatter {}
                    inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    EnterKey.type: Qt.EnterKeyDone
                    horizontalAlignment: TextInput.AlignHCenter
                    font.family: "monospace"
                    font.pixelSize: 22
                    font.letterSpacing: 1
                    Accessible.name: qsTr("Access code")
                    Layout.fillWidth: true
                    onAccepted: model.submit()
                }
            }
            ErrorBanner {
                objectName: "errorBanner"
                visible: model.errorText !== ""
                text: model.errorText
                Layout.fillWidth: true
            }
            BusyButton {
                font.capitalization: Font.MixedCase
                objectName: "signInButton"
                text: qsTr("Sign in")
                busy: model.busy
                enabled: model.canSignIn
                Layout.fillWidth: true
                onClicked: model.submit()
            }
            Label {
                text: qsTr("No code yet?")
                color: Theme.primaryText
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing
            }
            Label {
                text: qsTr("Free: 10 GB a month. Leave your email and we will send you a code.")
                color: Theme.muted
                font.pixelSize: Theme.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            OutlinedButton {
                font.capitalization: Font.MixedCase
                objectName: "getCodeButton"
                text: qsTr("Get a code")
                iconName: "mail"
                enabled: !model.busy
                Layout.fillWidth: true
                onClicked: requestSheet.open()
            }
            Button {
                font.capitalization: Font.MixedCase
                objectName: "lostCodeButton"
                text: qsTr("Lost your code?")
                flat: true
                enabled: !model.busy
                Material.foreground: Theme.accent
                Accessible.name: text
                Layout.alignment: Qt.AlignHCenter
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: requestSheet.open()
            }
            // The legal line in two centred rows, so that each link is a control of its own.
            Column {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    Text {
                        text: qsTr("By continuing, you agree to the ")
                        color: Theme.muted
                        font.pixelSize: Theme.smallSize
                    }
                    LinkText {
                        objectName: "termsLink"
                        text: qsTr("Terms of Use", "legal line")
                        onClicked: links.openSitePage("/terms")
                    }
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    Text {
                        text: qsTr(" and the ")
                        color: Theme.muted
                        font.pixelSize: Theme.smallSize
                    }
                    LinkText {
                        objectName: "privacyLink"
                        text: qsTr("Privacy Policy", "legal line")
                        onClicked: links.openSitePage("/privacy")
                    }
                    Text {
                        text: qsTr(".", "legal line")
                        color: Theme.muted
                        font.pixelSize: Theme.smallSize
                    }
                }
            }
        }
    }

    RequestAccessSheet {
        id: requestSheet
        auth: model.auth
    }

    SnackBarHost {
        id: snackBar
    }
}
