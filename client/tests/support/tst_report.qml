import QtQuick
import QtQuick.Controls
import QtTest
import Velmo
import VelmoScreensTest

// The report screen: an empty description may be sent; the reply goes to the page below as it closes.
TestCase {
    id: testCase
    name: "ReportScreen"
    when: windowShown
    visible: true
    width: 440
    height: 820

    Component {
        id: fixtureComponent
        ScreensFixture {}
    }

    Component {
        id: scopeComponent
        AppScope {
            property alias stack: stack
            anchors.fill: parent
            StackView {
                id: stack
                anchors.fill: parent
                initialItem: Item {}
            }
        }
    }

    Component {
        id: reportComponent
        ReportScreen {}
    }

    SignalSpy {
        id: sentSpy
        signalName: "sent"
    }

    function test_emptyDescriptionIsSentAndThePageCloses() {
        const fixture = createTemporaryObject(fixtureComponent, testCase)
        tryVerify(() => fixture.ready, 5000)
        const scope = createTemporaryObject(scopeComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: fixture.connection, settings: fixture.settings
        })
        const screen = scope.stack.push(reportComponent)
        tryVerify(() => scope.stack.busy === false)
        sentSpy.target = screen
        const send = findChild(screen, "sendButton")
        verify(send.enabled, "Send works with an empty field")
        mouseClick(send)
        tryCompare(sentSpy, "count", 1, 5000)
        compare(sentSpy.signalArguments[0][0], "Thanks, we got it.")
        compare(fixture.requests("POST /v1/support/reports"), 1)
        tryCompare(scope.stack, "depth", 1)
    }

    function test_fieldHoldsAtMost2000Characters() {
        const fixture = createTemporaryObject(fixtureComponent, testCase)
        tryVerify(() => fixture.ready, 5000)
        const scope = createTemporaryObject(scopeComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: fixture.connection, settings: fixture.settings
        })
        const screen = scope.stack.push(reportComponent)
        tryVerify(() => scope.stack.busy === false)
        const field = findChild(screen, "messageField")
        field.text = "x".repeat(2100)
        compare(field.length, 2000)
        compare(findChild(screen, "messageCounter").text, "2000/2000")
    }

    // Tab goes from the field to Send, not into the text.
    function test_keyboard() {
        const fixture = createTemporaryObject(fixtureComponent, testCase)
        tryVerify(() => fixture.ready, 5000)
        const scope = createTemporaryObject(scopeComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: fixture.connection, settings: fixture.settings
        })
        const screen = scope.stack.push(reportComponent)
        tryVerify(() => scope.stack.busy === false)
        const field = findChild(screen, "messageField")
        field.forceActiveFocus()
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_Tab)
        compare(screen.Window.activeFocusItem.objectName, "sendButton")
        compare(field.text, "h")
        compare(screen.Window.activeFocusItem.Accessible.name, "Send")
    }
}
