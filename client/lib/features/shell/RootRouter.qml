import QtQuick
import QtQuick.Controls
import Velmo

// One full-window screen per sign-in stage; a new stage swaps the whole page, without a transition.
// The signed-in stage is a stack whose first page is the home screen.
Item {
    id: router

    readonly property int stage: AppScope.auth ? AppScope.auth.stage : AuthStage.Checking
    readonly property Item screen: loader.item

    Loader {
        id: loader
        anchors.fill: parent
        focus: true
        sourceComponent: {
            switch (router.stage) {
            case AuthStage.LoggedOut:
                return signedOut
            case AuthStage.PendingApproval:
                return pending
            case AuthStage.LoggedIn:
                return signedIn
            case AuthStage.Offline:
                return offline
            default:
                return splash
            }
        }
    }

    Component {
        id: splash
        SplashScreen { focus: true }
    }
    Component {
        id: offline
        OfflineScreen { focus: true }
    }
    Component {
        id: signedOut
        LoginScreen { objectName: "LoginScreen"; focus: true }
    }
    Component {
        id: pending
        PendingScreen { objectName: "PendingScreen"; focus: true }
    }
    Component {
        id: signedIn
        StackView {
            id: signedInStack
            objectName: "signedInStack"
            focus: true
            initialItem: HomeScreen { id: home; objectName: "HomeScreen"; focus: true }

            // The home screen asks; the pushed page pops itself.
            Connections {
                target: home
                function onLocationsRequested() { signedInStack.push(locationsPage) }
                function onSettingsRequested() { signedInStack.push(settingsPage) }
            }
            Component {
                id: locationsPage
                LocationsScreen {}
            }
            Component {
                id: settingsPage
                SettingsScreen {}
            }
        }
    }
}
