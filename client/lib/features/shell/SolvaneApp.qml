import QtQuick
import QtQuick.Controls
import Velmo

// The root of the window. It is the app scope of every screen below it, keeps the first-run privacy
// notice in front until it is accepted and then gives the window to the router.
AppScope {
    id: app

    // Whether the notice was accepted at an earlier start.
    property bool privacyAccepted: false

    focus: true
    AppShell {
        id: shell
        privacyAccepted: app.privacyAccepted
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.pageBackground
    }

    Loader {
        anchors.fill: parent
        focus: true
        sourceComponent: shell.privacyAccepted ? router : notice
    }

    Component {
        id: notice
        PrivacyNoticeScreen {
            focus: true
            onAccept: shell.acceptPrivacy()
        }
    }

    Component {
        id: router
        RootRouter { focus: true }
    }
}
