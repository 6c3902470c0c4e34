import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmo

// The first-run notice: what the service stores and never stores. Only its button lets the user on.
Page {
    id: page

    objectName: "PrivacyNoticeScreen"
    signal accept

    background: Rectangle { color: Theme.pageBackground }

    Links {
        id: links
        language: Qt.uiLanguage
        onOpenFailed: message => snackBar.show(message)
    }

    Flickable {
        id: scroller
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.top
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pagePadding
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Theme.pagePadding
            y: Theme.pagePadding
            width: scroller.width - 2 * Theme.pagePadding
            spacing: Theme.spacing

            Icon {
                name: "shield"
                color: Theme.accent
                Layout.preferredWidth: 56
                Layout.preferredHeight: 56
            }
            Label {
                text: qsTranslate("AppLocalizations", "Your data in velmo VPN")
                color: Theme.primaryText
                font.pixelSize: Theme.titleSize
                font.weight: Font.Bold
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: qsTranslate("AppLocalizations", "Before you connect, here is in short what we store and what we never store.")
                color: Theme.muted
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            PrivacySection {
                icon: "box"
                title: qsTranslate("AppLocalizations", "What we store")
                bullets: [
                    qsTranslate("AppLocalizations", "Your email address — to sign you in and send your access code."),
                    qsTranslate("AppLocalizations", "The name and key of this device — to connect it to the VPN."),
                    qsTranslate("AppLocalizations", "How much traffic the device used per day — volume only. Needed for limits and server load; kept for 13 months."),
                    qsTranslate("AppLocalizations", "The time and IP address of sign-ins — to protect your account."),
                    qsTranslate("AppLocalizations", "If you send a problem report yourself — the app version, system and connection error log. Kept for 90 days.")
                ]
                Layout.fillWidth: true
                Layout.topMargin: Theme.smallSpacing
            }
            PrivacySection {
                icon: "eyeOff"
                title: qsTranslate("AppLocalizations", "What we never store")
                bullets: [
                    qsTranslate("AppLocalizations", "Which websites and apps you open, the content of your traffic, DNS queries or VPN connection logs.")
                ]
                Layout.fillWidth: true
                Layout.topMargin: Theme.smallSpacing
            }
            Label {
                text: qsTranslate("AppLocalizations", "We do not sell your data or share it with third parties, and there are no ads. You can delete your account in Settings.")
                color: Theme.primaryText
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: Theme.smallSpacing
            }
            Button {
                objectName: "privacyPolicyButton"
                text: qsTranslate("AppLocalizations", "Privacy Policy")
                flat: true
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.accent
                Accessible.name: text
                onClicked: links.openSitePage("/privacy")
                Layout.leftMargin: -Theme.smallSpacing
            }
        }
    }

    Rectangle {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: acceptButton.implicitHeight + 2 * Theme.spacing
        color: Theme.pageBackground

        BusyButton {
            id: acceptButton
            objectName: "acceptButton"
            text: qsTranslate("AppLocalizations", "Got it, continue")
            focus: true
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: Theme.pagePadding
            anchors.rightMargin: Theme.pagePadding
            onClicked: page.accept()
        }
    }

    SnackBarHost {
        id: snackBar
        anchors.bottomMargin: footer.height
    }
}
