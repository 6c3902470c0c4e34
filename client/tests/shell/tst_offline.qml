import QtQuick
import QtTest
import Velmo
import VelmoTest

// The offline screen's "Retry": busy while the sign-in check runs, and one check at a time.
Item {
    id: root
    width: 440
    height: 820

    TestCase {
        id: testCase
        name: "OfflineScreen"
        when: windowShown

        Component {
            id: fixtureComponent
            UiFixture { stalled: true }
        }
        Component {
            id: screenComponent
            AppScope {
                property alias screen: screen
                anchors.fill: parent
                OfflineScreen {
                    id: screen
                    anchors.fill: parent
                }
            }
        }

        function test_retryRunsOneCheckAtATime() {
            const fixture = createTemporaryObject(fixtureComponent, testCase)
            const screen = createTemporaryObject(screenComponent, root, {
                api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
                connection: fixture.connection, settings: fixture.settings
            }).screen
            const button = findChild(screen, "retryButton")
            verify(!screen.retry.retrying)
            verify(button.enabled)

            mouseClick(button)
            verify(screen.retry.retrying)
            verify(!button.enabled)
            verify(button.busy)
            // The backend never answers: one connection, whatever the presses and ticks since.
            tryVerify(() => fixture.backendConnections() === 1)
            screen.retry.interval = 30
            wait(200)
            mouseClick(button)
            compare(fixture.backendConnections(), 1)
            verify(screen.retry.retrying)
        }
    }
}
