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
        StagePlaceholder { objectName: "LoginScreen"; focus: true }
    }
    Component {
        id: pending
        StagePlaceholder { objectName: "PendingScreen"; focus: true }
    }
    Component {
        id: signedIn
        StackView {
            objectName: "signedInStack"
            focus: true
            // Locations and Settings are pushed on the home screen's two signals once they exist.
            initialItem: HomeScreen { objectName: "HomeScreen" }
        }
    }
}
