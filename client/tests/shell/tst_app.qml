import QtQuick
import QtTest
import Velmo
import VelmoTest

// The root component: the privacy gate in front of the router, the sign-in check started behind it,
// and the language switched for the whole window at once.
Item {
    id: root
    width: 440
    height: 820

    TestCase {
        id: testCase
        name: "SolvaneApp"
        when: windowShown

        Component {
            id: fixtureComponent
            UiFixture {}
        }
        Component {
            id: stalledFixtureComponent
            UiFixture { stalled: true }
        }
        Component {
            id: appComponent
            SolvaneApp { anchors.fill: parent }
        }

        function makeApp(fixture, privacyAccepted) {
            return createTemporaryObject(appComponent, root, {
                secureStore: fixture.secureStore, api: fixture.api, auth: fixture.auth,
                connection: fixture.connection, settings: fixture.settings, privacyAccepted: privacyAccepted,
                focus: true
            })
        }

        Component {
            id: spyComponent
            SignalSpy { signalName: "changed" }
        }

        function test_tearDownDisposesTheAuthController() {
            const fixture = createTemporaryObject(stalledFixtureComponent, testCase)
            const app = makeApp(fixture, true)
            const spy = createTemporaryObject(spyComponent, testCase, { target: fixture.auth })
            fixture.setStage(AuthStage.Offline)
            compare(spy.count, 1)
            app.destroy()
            tryVerify(() => findChild(root, "OfflineScreen") === null)
            // A late result of the check that was running no longer reaches anyone.
            fixture.setStage(AuthStage.LoggedOut)
            compare(spy.count, 1)
        }

        function test_noticeStandsInFrontUntilAccepted() {
            const fixture = createTemporaryObject(fixtureComponent, testCase)
            fixture.setLanguage("en")
            const app = makeApp(fixture, false)
            const notice = findChild(app, "PrivacyNoticeScreen")
            verify(notice !== null)
            // The sign-in check ran behind the notice: nothing is stored, so it ends signed out.
            tryCompare(fixture.auth, "stage", AuthStage.LoggedOut)
            verify(findChild(app, "LoginScreen") === null)

            mouseClick(findChild(notice, "privacyPolicyButton"))
            verify(findChild(app, "PrivacyNoticeScreen") !== null)
            verify(!fixture.storedPrivacyFlag())
            compare(fixture.openedLinks().length, 1)
            verify(fixture.openedLinks()[0].endsWith("/privacy?lang=en"), fixture.openedLinks()[0])

            mouseClick(findChild(notice, "acceptButton"))
            tryVerify(() => findChild(app, "PrivacyNoticeScreen") === null)
            verify(findChild(app, "LoginScreen") !== null)
            tryVerify(() => fixture.storedPrivacyFlag())
        }

        function test_acceptedEarlierGoesStraightToTheRouter() {
            const fixture = createTemporaryObject(stalledFixtureComponent, testCase)
            const app = makeApp(fixture, true)
            verify(findChild(app, "PrivacyNoticeScreen") === null)
            verify(findChild(app, "SplashScreen") !== null)
        }

        function test_theKeyboardAcceptsTheNotice() {
            const fixture = createTemporaryObject(stalledFixtureComponent, testCase)
            const app = makeApp(fixture, false)
            const accept = findChild(app, "acceptButton")
            tryVerify(() => accept.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => findChild(app, "PrivacyNoticeScreen") === null)
        }

        function test_savedLanguageSpeaksFromTheStart() {
            const fixture = createTemporaryObject(stalledFixtureComponent, testCase)
            fixture.setLanguage("uk")
            const app = makeApp(fixture, false)
            // The privacy page opens in the UI language.
            mouseClick(findChild(app, "privacyPolicyButton"))
            verify(fixture.openedLinks()[0].endsWith("/privacy?lang=uk"), fixture.openedLinks()[0])
            mouseClick(findChild(app, "acceptButton"))
            fixture.setStage(AuthStage.Offline)
            tryVerify(() => findChild(app, "offlineTitle") !== null)
            compare(findChild(app, "offlineTitle").text, "Немає зв'язку з сервером")
            compare(fixture.requestLanguage(), "uk")
            compare(Qt.uiLanguage, "uk")
        }

        function test_changingTheLanguageRetranslatesAtOnce() {
            const fixture = createTemporaryObject(stalledFixtureComponent, testCase)
            fixture.setLanguage("en")
            fixture.setStage(AuthStage.Offline)
            const app = makeApp(fixture, true)
            const title = findChild(app, "offlineTitle")
            compare(title.text, "No connection to the server")
            fixture.setLanguage("ru")
            compare(title.text, "Нет связи с сервером")
            compare(fixture.requestLanguage(), "ru")
            fixture.setLanguage("en")
            compare(title.text, "No connection to the server")
            compare(fixture.requestLanguage(), "en")
        }
    }
}
