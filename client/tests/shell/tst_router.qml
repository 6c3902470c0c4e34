import QtQuick
import QtTest
import Velmo
import VelmoTest

// The router shows the one screen of the sign-in stage and swaps it whole when the stage changes.
Item {
    id: root
    width: 440
    height: 820

    TestCase {
        id: testCase
        name: "RootRouter"
        when: windowShown

        Component {
            id: fixtureComponent
            UiFixture { stalled: true }
        }

        Component {
            id: routerComponent
            AppScope {
                id: scope
                property alias router: router
                anchors.fill: parent
                RootRouter {
                    id: router
                    anchors.fill: parent
                }
            }
        }

        function makeRouter(fixture) {
            return createTemporaryObject(routerComponent, root, {
                api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
                connection: fixture.connection, settings: fixture.settings
            }).router
        }

        function test_screenPerStage_data() {
            return [
                { tag: "checking", stage: AuthStage.Checking, screen: "SplashScreen" },
                { tag: "loggedOut", stage: AuthStage.LoggedOut, screen: "LoginScreen" },
                { tag: "pendingApproval", stage: AuthStage.PendingApproval, screen: "PendingScreen" },
                { tag: "loggedIn", stage: AuthStage.LoggedIn, screen: "signedInStack" },
                { tag: "offline", stage: AuthStage.Offline, screen: "OfflineScreen" }
            ]
        }

        function test_screenPerStage(data) {
            const fixture = createTemporaryObject(fixtureComponent, testCase)
            const router = makeRouter(fixture)
            compare(router.screen.objectName, "SplashScreen")
            fixture.setStage(data.stage)
            compare(router.screen.objectName, data.screen)
        }

        function test_swapReplacesTheScreen() {
            const fixture = createTemporaryObject(fixtureComponent, testCase)
            const router = makeRouter(fixture)
            fixture.setStage(AuthStage.Offline)
            const offline = router.screen
            verify(offline.retry !== undefined)
            fixture.setStage(AuthStage.LoggedIn)
            compare(router.screen.objectName, "signedInStack")
            compare(router.screen.currentItem.objectName, "HomeScreen")
            // The offline screen is gone, and its retry timer with it.
            tryVerify(() => offline === null || offline.parent === null)
        }
    }
}
