import QtQuick
import QtQuick.Controls
import QtTest
import Velmo
import VelmoTest

// The sign-in screen as a person uses it: the code field's formatting and the Sign in rule, Enter,
// keyboard-only sign-in, the accessible names, and the request sheet's e-mail check.
TestCase {
    id: testCase
    name: "LoginScreen"
    when: windowShown
    // A TestCase is invisible by default; the screens are looked at.
    visible: true
    width: 440
    height: 820

    Component {
        id: fixtureComponent
        // The backend never answers: a started sign-in stays busy until the test ends.
        UiFixture { stalled: true }
    }

    Component {
        id: screenComponent
        AppScope {
            property alias screen: screen
            anchors.fill: parent
            LoginScreen {
                id: screen
                anchors.fill: parent
            }
        }
    }

    property var fixture
    property var screen

    function init() {
        fixture = createTemporaryObject(fixtureComponent, testCase)
        fixture.setStage(AuthStage.LoggedOut)
        screen = createTemporaryObject(screenComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: fixture.connection, settings: fixture.settings
        }).screen
        waitForRendering(screen)
        tryVerify(() => field().activeFocus)
    }

    function field() { return findChild(screen, "codeField") }
    function signIn() { return findChild(screen, "signInButton") }

    function type(text) {
        for (const character of text)
            keyClick(character)
    }

    function test_typingFormatsAndEnablesSignIn() {
        type("abcd1234efgh567")
        compare(field().text, "ABCD-1234-EFGH-567")
        compare(field().cursorPosition, field().text.length)
        verify(!signIn().enabled)
        type("8")
        compare(field().text, "ABCD-1234-EFGH-5678")
        verify(signIn().enabled)
        type("9")  // a seventeenth is dropped
        compare(field().text, "ABCD-1234-EFGH-5678")
        keyClick(Qt.Key_Backspace)
        compare(field().text, "ABCD-1234-EFGH-567")
        verify(!signIn().enabled)
    }

    function test_pastedCodeIsNormalised_data() {
        return [
            { tag: "lower case, spaces", pasted: "abcd 1234 efgh 5678", shown: "ABCD-1234-EFGH-5678", enabled: true },
            { tag: "more than sixteen", pasted: "ABCD1234EFGH5678ZZZZ", shown: "ABCD-1234-EFGH-5678", enabled: true },
            { tag: "Cyrillic dropped", pasted: "ЖЖabcd-1234-efgh-567", shown: "ABCD-1234-EFGH-567", enabled: false }
        ]
    }

    function test_pastedCodeIsNormalised(data) {
        field().insert(0, data.pasted)
        compare(field().text, data.shown)
        compare(field().cursorPosition, data.shown.length)
        compare(signIn().enabled, data.enabled)
    }

    // An edit in the middle moves the cursor to the end, as every edit does.
    function test_editInTheMiddleEndsAtTheEnd() {
        type("abcd1234")
        field().cursorPosition = 2
        keyClick("x")
        compare(field().text, "ABXC-D123-4")
        compare(field().cursorPosition, field().text.length)
    }

    function test_enterWithFifteenDoesNothing() {
        type("abcd1234efgh567")
        keyClick(Qt.Key_Return)
        wait(50)
        verify(!screen.model.busy)
        compare(fixture.backendConnections(), 0)
    }

    function test_enterSignsIn() {
        type("abcd1234efgh5678")
        keyClick(Qt.Key_Return)
        tryVerify(() => screen.model.busy)
        verify(!signIn().enabled)
        verify(signIn().busy)
        verify(!findChild(screen, "getCodeButton").enabled)
        verify(!findChild(screen, "lostCodeButton").enabled)
        tryVerify(() => fixture.backendConnections() > 0)
    }

    // Everything by keyboard: Tab walks the controls in reading order; Enter on "Sign in" signs in.
    function test_keyboardOnlySignIn() {
        type("abcd1234efgh5678")
        const order = ["signInButton", "getCodeButton", "lostCodeButton", "termsLink", "privacyLink"]
        for (const name of order) {
            keyClick(Qt.Key_Tab)
            verify(findChild(screen, name).activeFocus, name + " has the focus")
        }
        for (let i = 1; i < order.length; ++i)
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        verify(findChild(screen, "signInButton").activeFocus)
        keyClick(Qt.Key_Return)
        tryVerify(() => screen.model.busy)
    }

    function test_accessibleNames_data() {
        return [
            { tag: "code field", object: "codeField", name: "Access code" },
            { tag: "sign in", object: "signInButton", name: "Sign in" },
            { tag: "get a code", object: "getCodeButton", name: "Get a code" },
            { tag: "lost code", object: "lostCodeButton", name: "Lost your code?" },
            { tag: "terms", object: "termsLink", name: "Terms of Use" },
            { tag: "privacy", object: "privacyLink", name: "Privacy Policy" }
        ]
    }

    function test_accessibleNames(data) {
        compare(findChild(screen, data.object).Accessible.name, data.name)
    }

    Component {
        id: refusingFixture
        UiFixture {}
    }

    // The backend refuses every connection: the sign-in ends with the banner, and typing on leaves it.
    function test_errorBannerShowsTheControllersError() {
        fixture = createTemporaryObject(refusingFixture, testCase)
        screen = createTemporaryObject(screenComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: fixture.connection, settings: fixture.settings
        }).screen
        tryVerify(() => field().activeFocus)
        const banner = findChild(screen, "errorBanner")
        verify(!banner.visible)
        type("abcd1234efgh5678")
        keyClick(Qt.Key_Return)
        tryVerify(() => banner.visible, 20000)
        compare(banner.text, "No connection to the server")
        compare(banner.Accessible.name, "No connection to the server")
        verify(!screen.model.busy)
        keyClick(Qt.Key_Backspace)
        verify(banner.visible)
    }

    function openSheet() {
        const sheet = screen.requestSheet
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)  // "Get a code"
        keyClick(Qt.Key_Space)
        tryVerify(() => sheet.opened)
        const email = findChild(sheet.contentItem, "emailField")
        tryVerify(() => email.activeFocus)
        return sheet
    }

    function test_sheetChecksTheAddress() {
        const sheet = openSheet()
        type("ann@example")
        keyClick(Qt.Key_Return)
        const error = findChild(sheet.contentItem, "sheetError")
        tryVerify(() => error.visible)
        compare(error.text, "There seems to be a typo in the address")
        wait(50)
        compare(fixture.backendConnections(), 0)
        verify(!sheet.model.sending)

        type(".com")
        keyClick(Qt.Key_Return)
        tryVerify(() => sheet.model.sending)
        verify(!error.visible)
        verify(findChild(sheet.contentItem, "sendButton").busy)
        tryVerify(() => fixture.backendConnections() > 0)
    }

    function test_reopenedSheetStartsEmpty() {
        let sheet = openSheet()
        type("ann@example")
        keyClick(Qt.Key_Return)
        tryVerify(() => findChild(sheet.contentItem, "sheetError").visible)
        sheet.close()
        tryVerify(() => !sheet.visible)
        sheet.open()
        tryVerify(() => sheet.opened)
        compare(findChild(sheet.contentItem, "emailField").text, "")
        verify(!findChild(sheet.contentItem, "sheetError").visible)
    }

    function test_sheetAccessibleNames() {
        const sheet = openSheet()
        compare(findChild(sheet.contentItem, "emailField").Accessible.name, "Email")
        compare(findChild(sheet.contentItem, "sendButton").Accessible.name, "Send request")
    }

    // The Material style writes button labels in capitals; these show the texts as written.
    function test_buttonLabelsAsWritten_data() {
        return [
            { tag: "sign in", object: "signInButton" },
            { tag: "get a code", object: "getCodeButton" },
            { tag: "lost code", object: "lostCodeButton" }
        ]
    }

    function test_buttonLabelsAsWritten(data) {
        compare(findChild(screen, data.object).font.capitalization, Font.MixedCase)
    }

    function test_sheetButtonLabelsAsWritten() {
        const sheet = openSheet()
        compare(findChild(sheet.contentItem, "sendButton").font.capitalization, Font.MixedCase)
        compare(findChild(sheet.contentItem, "gotItButton").font.capitalization, Font.MixedCase)
    }

    // The logo's gradient runs from the top-left corner (accent) to the bottom-right one (violet), so
    // the other two corners meet halfway and look alike.
    function test_logoGradientIsDiagonal() {
        const logo = findChild(screen, "logo")
        // The whole window: a grab of the logo alone comes out of the wrong place in the scene.
        const image = grabImage(testCase)
        const pixel = (x, y) => {
            const at = logo.mapToItem(null, x, y)
            return image.pixel(at.x, at.y)
        }
        const inset = 14
        const topLeft = pixel(inset, inset)
        const bottomRight = pixel(logo.width - inset, logo.height - inset)
        const topRight = pixel(logo.width - inset, inset)
        const bottomLeft = pixel(inset, logo.height - inset)
        const distance = (a, b) => Math.abs(a.r - b.r) + Math.abs(a.g - b.g) + Math.abs(a.b - b.b)
        verify(distance(topLeft, Theme.accent) < 0.25, "top left " + topLeft)
        verify(distance(bottomRight, Qt.color("#8B5CF6")) < 0.25, "bottom right " + bottomRight)
        verify(distance(topRight, bottomLeft) < 0.05, topRight + " vs " + bottomLeft)
    }
}
