import QtQuick
import QtQuick.Controls
import QtTest
import Velmo
import VelmoTest

// The pending screen: the sentence without a known address, "Check status" busy while the check runs,
// and its controls by keyboard with their accessible names.
TestCase {
    id: testCase
    name: "PendingScreen"
    when: windowShown
    // A TestCase is invisible by default; the screens are looked at.
    visible: true
    width: 440
    height: 820

    Component {
        id: fixtureComponent
        UiFixture { stalled: true }
    }

    Component {
        id: screenComponent
        AppScope {
            property alias screen: screen
            anchors.fill: parent
            PendingScreen {
                id: screen
                anchors.fill: parent
            }
        }
    }

    property var fixture
    property var screen

    function init() {
        fixture = createTemporaryObject(fixtureComponent, testCase)
        fixture.setStage(AuthStage.PendingApproval)
        screen = createTemporaryObject(screenComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: fixture.connection, settings: fixture.settings
        }).screen
        waitForRendering(screen)
    }

    function test_sentenceWithoutAnAddress() {
        compare(findChild(screen, "explanation").text,
                "VPN access is granted by an administrator. As soon as your request is approved, an email will be sent to your email — open the app and it will work right away.")
    }

    function test_checkByKeyboard() {
        const check = findChild(screen, "checkButton")
        const signOut = findChild(screen, "signOutButton")
        tryVerify(() => check.activeFocus)
        compare(check.Accessible.name, "Check status")
        compare(signOut.Accessible.name, "Sign out")
        keyClick(Qt.Key_Tab)
        verify(signOut.activeFocus)
        keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        verify(check.activeFocus)
        keyClick(Qt.Key_Return)
        tryVerify(() => screen.model.busy)
        verify(check.busy)
        verify(!signOut.enabled)
        tryVerify(() => fixture.backendConnections() > 0)
    }

    // The Material style writes button labels in capitals; these show the texts as written.
    function test_buttonLabelsAsWritten() {
        compare(findChild(screen, "checkButton").font.capitalization, Font.MixedCase)
        compare(findChild(screen, "signOutButton").font.capitalization, Font.MixedCase)
    }
}
