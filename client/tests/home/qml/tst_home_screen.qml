import QtQuick
import QtTest
import Velmo
import VelmoHomeTest

// The home screen over a signed-in account and a scripted engine: the usage card at 79 %, 80 % and
// throttled, Space on the connect button toggling the connection, the switch-transport state, the
// check while connected, and the two signals the router listens to.
TestCase {
    id: testCase
    name: "HomeScreen"
    when: windowShown
    visible: true
    width: 440
    height: 820

    Component {
        id: homeComponent
        AppScope {
            id: scope
            property string scenario: "disconnected"
            property int usedPercent: -1
            property bool throttled: false
            readonly property HomeWorld world: world
            width: 440
            height: 820
            api: world.api
            secureStore: world.secureStore
            auth: world.auth
            connection: world.connection
            settings: world.settings
            HomeWorld {
                id: world
                scenario: scope.scenario
                usedPercent: scope.usedPercent
                throttled: scope.throttled
            }
            HomeScreen {
                objectName: "homeScreen"
                anchors.fill: parent
            }
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function showHome(properties) {
        const scope = createTemporaryObject(homeComponent, testCase, properties);
        const screen = findChild(scope, "homeScreen");
        // The world loaded the nodes once for its scenario; the screen loads them again after its first frame.
        const ownLoad = properties.scenario === "loadFailed" ? 1 : 2;
        tryVerify(() => scope.world.nodeLoads() >= ownLoad && !screen.model.refreshing, 3000);
        return scope;
    }

    function test_usageCard_data() {
        return [
            { tag: "79 %", usedPercent: 79, throttled: false, bar: Theme.accent, note: false },
            { tag: "80 %", usedPercent: 80, throttled: false, bar: Theme.warning, note: true },
            { tag: "throttled", usedPercent: 50, throttled: true, bar: Theme.danger, note: true }
        ];
    }

    function test_usageCard(data) {
        const scope = showHome({ usedPercent: data.usedPercent, throttled: data.throttled });
        const card = findChild(scope, "usageCard");
        verify(card.visible);
        const bar = findChild(card, "usageBar");
        verify(Qt.colorEqual(bar.color, data.bar), "bar " + bar.color);
        fuzzyCompare(bar.width / findChild(card, "usageTrack").width, data.usedPercent / 100, 0.01);
        const note = findChild(card, "usageNote");
        compare(note.visible, data.note);
        if (data.note)
            verify(Qt.colorEqual(note.color, data.bar));
    }

    function test_noUsageCardWithoutALimit() {
        const scope = showHome({});
        compare(findChild(scope, "usageCard").visible, false);
    }

    function test_spaceToggles_data() {
        return [
            { tag: "connects when idle", scenario: "disconnected", starts: 1, stops: 0 },
            { tag: "disconnects when connected", scenario: "connected", starts: 0, stops: 1 },
            { tag: "disconnects while switching", scenario: "switching", starts: 2, stops: 1 }
        ];
    }

    function test_spaceToggles(data) {
        const scope = showHome({ scenario: data.scenario });
        const button = findChild(scope, "connectButton");
        button.forceActiveFocus();
        keyClick(Qt.Key_Space);
        tryVerify(() => scope.world.startsRequested() === data.starts && scope.world.stopsRequested() === data.stops,
                  2000);
    }

    function test_switchingTransport() {
        const scope = showHome({ scenario: "switching" });
        const button = findChild(scope, "connectButton");
        verify(Qt.colorEqual(findChild(button, "ring").border.color, Theme.warning));
        const status = findChild(scope, "statusLabel");
        compare(status.text, "Connecting another way…");
        verify(Qt.colorEqual(status.color, Theme.warning));
        const screen = findChild(scope, "homeScreen");
        compare(screen.model.banners.length, 1);
        compare(screen.model.banners[0].role, "warning");
    }

    function test_checkWhileConnected() {
        const scope = showHome({ scenario: "connected" });
        compare(findChild(scope, "statsCard").visible, true);
        const checkButton = findChild(scope, "checkButton");
        verify(checkButton.visible);
        mouseClick(checkButton);
        const result = findChild(scope, "checkResult");
        tryVerify(() => result.visible, 3000);
        verify(Qt.colorEqual(findChild(scope, "checkTitle").color, Theme.success));
        compare(findChild(scope, "checkDetail").text, "Sites see: 🇫🇮 Finland, Helsinki · 203.0.113.9");
        scope.world.publish(ConnectionStage.Disconnected);
        tryCompare(findChild(scope, "checkLoader"), "active", false);
    }

    // Every control is reached by Tab, in the order they stand.
    function test_tabOrder() {
        const scope = showHome({ scenario: "connected" });
        findChild(scope, "settingsButton").forceActiveFocus();
        const order = [];
        for (let i = 0; i < 4; ++i) {
            keyClick(Qt.Key_Tab);
            order.push(testCase.Window.activeFocusItem.objectName);
        }
        compare(order.join(" "), "connectButton checkButton locationCard settingsButton");
    }

    // Pulling the page down and letting go reloads the node list (F5 too); a short pull does not.
    function test_pullDownReloads() {
        const scope = showHome({});
        const loads = scope.world.nodeLoads();
        const page = findChild(scope, "page");
        mouseDrag(page, 220, 300, 0, 30);
        wait(50);
        compare(scope.world.nodeLoads(), loads);
        mouseDrag(page, 220, 300, 0, 200);
        tryVerify(() => scope.world.nodeLoads() === loads + 1, 2000);
        keyClick(Qt.Key_F5);
        tryVerify(() => scope.world.nodeLoads() === loads + 2, 2000);
    }

    function test_signalsForTheRouter() {
        const scope = showHome({});
        const screen = findChild(scope, "homeScreen");
        const locations = createTemporaryObject(spyComponent, testCase,
                                                { target: screen, signalName: "locationsRequested" });
        const settings = createTemporaryObject(spyComponent, testCase,
                                               { target: screen, signalName: "settingsRequested" });
        mouseClick(findChild(scope, "locationCard"));
        compare(locations.count, 1);
        mouseClick(findChild(scope, "settingsButton"));
        compare(settings.count, 1);
        // From the connect button, Tab goes on to the location card, which Space opens.
        findChild(scope, "connectButton").forceActiveFocus();
        keyClick(Qt.Key_Tab);
        verify(findChild(scope, "locationCard").activeFocus);
        keyClick(Qt.Key_Space);
        compare(locations.count, 2);
    }
}
