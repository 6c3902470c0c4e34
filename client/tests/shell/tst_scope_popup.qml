import QtQuick
import QtQuick.Controls
import QtTest
import Velmo
import VelmoTest

// What a popup, a sheet or a dialog shows reaches the scope too, closed and open: its content sits in
// the window's overlay, outside the scope's items.
Item {
    id: root
    width: 440
    height: 820

    TestCase {
        id: testCase
        name: "AppScopeInPopups"
        when: windowShown

        Component {
            id: fixtureComponent
            UiFixture {}
        }
        Component {
            id: scopeComponent
            AppScope {
                property alias popup: popup
                property alias content: content
                anchors.fill: parent
                Popup {
                    id: popup
                    Item {
                        id: content
                        property var seenAuth: AppScope.auth
                    }
                }
            }
        }

        function test_popupContentSeesTheScope() {
            const fixture = createTemporaryObject(fixtureComponent, testCase)
            const scope = createTemporaryObject(scopeComponent, root, {
                api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
                connection: fixture.connection, settings: fixture.settings
            })
            compare(scope.content.seenAuth, fixture.auth)
            scope.popup.open()
            tryCompare(scope.popup, "opened", true)
            compare(scope.content.seenAuth, fixture.auth)
            compare(scope.content.AppScope.settings, fixture.settings)
        }
    }
}
