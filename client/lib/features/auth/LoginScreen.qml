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

            // A Rectangle's gradient runs only straight across or down; the logo's runs corner to corner.
            Canvas {
                objectName: "logo"
                readonly property color from: Theme.accent
                readonly property color to: "#8B5CF6"
                width: 64
                height: 64
                Layout.preferredWidth: 64
                Layout.preferredHeight: 64
                Layout.alignment: Qt.AlignHCenter
                onFromChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    const gradient = ctx.createLinearGradient(0, 0, width, height)
                    gradient.addColorStop(0, from)
                    gradient.addColorStop(1, to)
                    ctx.fillStyle = gradient
                    ctx.beginPath()
                    ctx.roundedRect(0, 0, width, height, 18, 18)
                    ctx.fill()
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
                text: qsTranslate("AppLocalizations", "velmo VPN")
                color: Theme.primaryText
                font.pixelSize: Theme.titleSize
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label {
                text: qsTranslate("AppLocalizations", "Enter the access code from your email.")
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
                    text: qsTranslate("AppLocalizations", "Access code")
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
                    Accessible.name: qsTranslate("AppLocalizations", "Access code")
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
                objectName: "signInButton"
                text: qsTranslate("AppLocalizations", "Sign in")
                font.capitalization: Font.MixedCase
                busy: model.busy
                enabled: model.canSignIn
                Layout.fillWidth: true
                onClicked: model.submit()
            }
            Label {
                text: qsTranslate("AppLocalizations", "No code yet?")
                color: Theme.primaryText
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing
            }
            Label {
                text: qsTranslate("AppLocalizations", "Free: 10 GB a month. Leave your email and we will send you a code.")
                color: Theme.muted
                font.pixelSize: Theme.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            OutlinedButton {
                objectName: "getCodeButton"
                text: qsTranslate("AppLocalizations", "Get a code")
                iconName: "mail"
                enabled: !model.busy
                Layout.fillWidth: true
                onClicked: requestSheet.open()
            }
            Button {
                objectName: "lostCodeButton"
                text: qsTranslate("AppLocalizations", "Lost your code?")
                font.capitalization: Font.MixedCase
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
                        text: qsTranslate("AppLocalizations", "By continuing, you agree to the ")
                        color: Theme.muted
                        font.pixelSize: Theme.smallSize
                    }
                    LinkText {
                        objectName: "termsLink"
                        text: qsTranslate("AppLocalizations", "Terms of Use", "legal line")
                        onClicked: links.openSitePage("/terms")
                    }
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    Text {
                        text: qsTranslate("AppLocalizations", " and the ")
                        color: Theme.muted
                        font.pixelSize: Theme.smallSize
                    }
                    LinkText {
                        objectName: "privacyLink"
                        text: qsTranslate("AppLocalizations", "Privacy Policy", "legal line")
                        onClicked: links.openSitePage("/privacy")
                    }
                    Text {
                        text: qsTranslate("AppLocalizations", ".", "legal line")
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
