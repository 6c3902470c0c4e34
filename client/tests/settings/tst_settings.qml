import QtQuick
import QtQuick.Controls
import QtTest
import Velmo
import VelmoScreensTest

// The settings screen over a scripted backend: the language dialog, the deletion dialog, sign-out.
TestCase {
    id: testCase
    name: "SettingsScreen"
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
                initialItem: Item { objectName: "firstPage" }
            }
        }
    }

    Component {
        id: settingsComponent
        SettingsScreen {}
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

    function readyFixture() {
        const fixture = createTemporaryObject(fixtureComponent, testCase)
        tryVerify(() => fixture.ready, 5000, "signed in")
        return fixture
    }

    function objectsOf(fixture) {
        return { api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
                 connection: fixture.connection, settings: fixture.settings }
    }

    function showSettings(fixture) {
        const scope = createTemporaryObject(scopeComponent, testCase, objectsOf(fixture))
        const screen = scope.stack.push(settingsComponent)
        tryVerify(() => scope.stack.busy === false)
        return screen
    }

    // Lets a request the screen would have sent reach the backend.
    function settle() { wait(300) }

    function test_languageChoice_data() {
        return [
            { tag: "the saved language", saved: "ru", option: "language_ru", savedAfter: "ru", requests: 0 },
            { tag: "system default again", saved: "", option: "language_system", savedAfter: "", requests: 0 },
            { tag: "another language", saved: "ru", option: "language_uk", savedAfter: "uk", requests: 1 }
        ]
    }

    function test_languageChoice(data) {
        const fixture = readyFixture()
        fixture.setSavedLanguage(data.saved)
        const screen = showSettings(fixture)
        fixture.clearEvents()
        screen.languageDialog.open()
        tryVerify(() => screen.languageDialog.opened)
        const option = findChild(screen.languageDialog.contentItem, data.option)
        verify(option, data.option)
        verify(option.checked === (data.saved === data.option.substring(9) || (data.saved === "" && data.option === "language_system")))
        mouseClick(option)
        tryVerify(() => !screen.languageDialog.visible)
        settle()
        compare(screen.model.savedLanguage, data.savedAfter)
        compare(fixture.requests("PATCH /v1/auth/me"), data.requests)
    }

    function test_dismissedLanguageDialogDoesNothing() {
        const fixture = readyFixture()
        fixture.setSavedLanguage("uk")
        const screen = showSettings(fixture)
        screen.languageDialog.open()
        tryVerify(() => screen.languageDialog.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !screen.languageDialog.visible)
        settle()
        compare(screen.model.savedLanguage, "uk")
        compare(fixture.requests("PATCH /v1/auth/me"), 0)
    }

    // The focus starts on the saved language: Enter straight away keeps it and asks the server nothing.
    function test_languageDialogFocusesTheSavedChoice() {
        const fixture = readyFixture()
        fixture.setSavedLanguage("uk")
        const screen = showSettings(fixture)
        fixture.clearEvents()
        screen.languageDialog.open()
        tryVerify(() => screen.languageDialog.opened)
        compare(screen.Window.activeFocusItem.objectName, "language_uk")
        keyClick(Qt.Key_Return)
        tryVerify(() => !screen.languageDialog.visible)
        settle()
        compare(screen.model.savedLanguage, "uk")
        compare(fixture.requests("PATCH /v1/auth/me"), 0)
    }

    function test_cancelledDeletionChangesNothing_data() {
        return [ { tag: "Cancel", escape: false }, { tag: "dismissed", escape: true } ]
    }

    function test_cancelledDeletionChangesNothing(data) {
        const fixture = readyFixture()
        const screen = showSettings(fixture)
        fixture.clearEvents()
        screen.deleteDialog.open()
        tryVerify(() => screen.deleteDialog.opened)
        if (data.escape)
            keyClick(Qt.Key_Escape)
        else
            mouseClick(findChild(screen.deleteDialog.footer, "cancelDelete"))
        tryVerify(() => !screen.deleteDialog.visible)
        settle()
        compare(fixture.events, [])
        compare(fixture.auth.stage, AuthStage.LoggedIn)
        verify(screen.StackView.view !== null, "the page stays")
    }

    function test_confirmedDeletionRunsInOrder() {
        const fixture = readyFixture()
        const screen = showSettings(fixture)
        fixture.clearEvents()
        screen.deleteDialog.open()
        tryVerify(() => screen.deleteDialog.opened)
        mouseClick(findChild(screen.deleteDialog.footer, "confirmDelete"))
        tryVerify(() => fixture.events.indexOf("forgetSaved") >= 0, 5000)
        compare(fixture.events, ["stop", "DELETE /v1/auth/account", "forgetSaved"])
        compare(fixture.auth.stage, AuthStage.LoggedOut)
    }

    // The tunnel stops first, the saved tunnel goes, then the account signs out; the router then shows
    // the sign-in screen straight away, never a page of the signed-in stack on the way.
    function test_signOutStopsFirstAndReturnsToSignInInOneStep() {
        const fixture = readyFixture()
        const scope = createTemporaryObject(routerComponent, testCase, objectsOf(fixture))
        const router = scope.router
        compare(router.screen.objectName, "signedInStack")
        // The home screen's settings action opens the settings over it.
        router.screen.currentItem.settingsRequested()
        tryVerify(() => router.screen.busy === false)
        const screen = router.screen.currentItem
        compare(screen.objectName, "SettingsScreen")
        compare(router.screen.depth, 2)
        const screens = []
        router.screenChanged.connect(() => screens.push(router.screen ? router.screen.objectName : ""))
        fixture.clearEvents()
        const signOut = findChild(screen, "signOutButton")
        signOut.forceActiveFocus()
        keyClick(Qt.Key_Return)
        tryVerify(() => fixture.auth.stage === AuthStage.LoggedOut, 5000)
        const events = fixture.events
        verify(events.indexOf("stop") === 0, events)
        verify(events.indexOf("forgetSaved") === 1, events)
        verify(events.indexOf("POST /v1/auth/logout") > 1, events)
        tryCompare(router.screen, "objectName", "LoginScreen")
        compare(screens, ["LoginScreen"])
    }

    function test_noAccountCardIsNotTappable() {
        const fixture = createTemporaryObject(fixtureComponent, testCase, { signedIn: false })
        tryVerify(() => fixture.ready)
        const scope = createTemporaryObject(scopeComponent, testCase, objectsOf(fixture))
        const screen = scope.stack.push(settingsComponent)
        tryVerify(() => scope.stack.busy === false)
        const card = findChild(screen, "accountCard")
        compare(findChild(screen, "accountEmail").text, "—")
        verify(!findChild(screen, "devicesLine").visible)
        verify(!card.enabled)
        mouseClick(card)
        wait(100)
        compare(scope.stack.depth, 2)
    }

    function test_accountCardOpensTheDevices() {
        const fixture = readyFixture()
        const scope = createTemporaryObject(scopeComponent, testCase, objectsOf(fixture))
        const screen = scope.stack.push(settingsComponent)
        tryVerify(() => scope.stack.busy === false)
        compare(findChild(screen, "devicesLine").text, "My devices · Devices: 5 of 5")
        const card = findChild(screen, "accountCard")
        mouseClick(card)
        tryCompare(scope.stack, "depth", 3)
        compare(scope.stack.currentItem.objectName, "DevicesScreen")
    }

    // Every control of the page is reached with Tab, in reading order.
    function test_tabOrder() {
        const fixture = readyFixture()
        const screen = showSettings(fixture)
        const back = findChild(screen, "backButton")
        back.forceActiveFocus()
        const expected = ["accountCard", "protocolTile", "reportRow", "inviteRow", "supportRow", "languageRow",
                          "privacyRow", "termsRow", "deleteRow", "signOutButton", "backButton"]
        const seen = []
        for (let step = 0; step < expected.length; ++step) {
            keyClick(Qt.Key_Tab)
            seen.push(screen.Window.activeFocusItem ? screen.Window.activeFocusItem.objectName : "")
        }
        compare(seen, expected)

        // Opened, the method tile leads through the three methods.
        const tile = findChild(screen, "protocolTile")
        tile.forceActiveFocus()
        keyClick(Qt.Key_Space)
        const modes = []
        for (let step = 0; step < 4; ++step) {
            keyClick(Qt.Key_Tab)
            modes.push(screen.Window.activeFocusItem.objectName)
        }
        compare(modes, ["modeAuto", "modeWireguardOnly", "modeXrayOnly", "reportRow"])
        keyClick(Qt.Key_Backtab)
        keyClick(Qt.Key_Return)
        compare(screen.model.transportMode, "xrayOnly")
    }

    // Material would set button labels in capitals; these show their texts as written.
    function test_deletionButtonsAsWritten_data() {
        return [ { tag: "Cancel", button: "cancelDelete", text: "Cancel" },
                 { tag: "Delete forever", button: "confirmDelete", text: "Delete forever" } ]
    }

    function test_deletionButtonsAsWritten(data) {
        const fixture = readyFixture()
        const screen = showSettings(fixture)
        const button = findChild(screen.deleteDialog.footer, data.button)
        compare(button.text, data.text)
        compare(button.contentItem.font.capitalization, Font.MixedCase)
    }
}
