import QtQuick
import QtQuick.Controls
import QtTest
import Velmo
import VelmoTest

// Signed in, the home screen's request for the locations pushes LocationsScreen over it; its back
// button returns to the home screen.
TestCase {
    id: testCase
    name: "RouterLocations"
    when: windowShown
    visible: true
    width: 440
    height: 820

    Component {
        id: fixtureComponent
        UiFixture {}
    }

    Component {
        id: routerComponent
        AppScope {
            property alias router: router
            anchors.fill: parent
            RootRouter {
                id: router
                anchors.fill: parent
            }
        }
    }

    function test_locationsPushedOverHome() {
        const fixture = createTemporaryObject(fixtureComponent, testCase)
        const router = createTemporaryObject(routerComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: fixture.connection, settings: fixture.settings
        }).router
        fixture.setStage(AuthStage.LoggedIn)
        const stack = router.screen
        compare(stack.objectName, "signedInStack")
        const home = stack.get(0)
        home.locationsRequested()
        tryVerify(() => stack.depth === 2 && !stack.busy)
        compare(stack.currentItem.objectName, "LocationsScreen")
        findChild(stack.currentItem, "backButton").clicked()
        tryVerify(() => stack.depth === 1 && !stack.busy)
        compare(stack.currentItem, home)
    }
}
