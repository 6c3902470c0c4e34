import QtQuick
import QtTest
import Velmo

// The connect button as drawn: ring, icon and glow colours per stage (read back from the picture too),
// the pulse that keeps running from one busy stage to the next and rests at 0 otherwise, and the keys.
TestCase {
    id: testCase
    name: "ConnectButton"
    when: windowShown
    visible: true
    width: 320
    height: 320

    Component {
        id: buttonComponent
        ConnectButton {
            x: 60
            y: 60
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function near(actual, expected) {
        return Math.abs(actual.r - expected.r) < 0.03 && Math.abs(actual.g - expected.g) < 0.03
            && Math.abs(actual.b - expected.b) < 0.03;
    }

    function test_coloursByStage_data() {
        return [
            { tag: "connected", stage: ConnectionStage.Connected, ring: Theme.success, icon: "padlock",
              glow: Theme.success, pulsing: false },
            { tag: "error", stage: ConnectionStage.Error, ring: Theme.danger, icon: "exclamation",
              glow: null, pulsing: false },
            { tag: "switchingToFallback", stage: ConnectionStage.SwitchingToFallback, ring: Theme.warning,
              icon: "power", glow: Theme.accent, pulsing: true },
            { tag: "connecting", stage: ConnectionStage.Connecting, ring: Theme.accent, icon: "power",
              glow: Theme.accent, pulsing: true },
            { tag: "disconnecting", stage: ConnectionStage.Disconnecting, ring: Theme.accent, icon: "power",
              glow: Theme.accent, pulsing: true },
            { tag: "requestingPermission", stage: ConnectionStage.RequestingPermission, ring: Theme.accent,
              icon: "power", glow: Theme.accent, pulsing: true },
            { tag: "disconnected", stage: ConnectionStage.Disconnected, ring: Theme.outline, icon: "power",
              glow: null, pulsing: false }
        ];
    }

    function test_coloursByStage(data) {
        const button = createTemporaryObject(buttonComponent, testCase, { stage: data.stage });
        verify(Qt.colorEqual(findChild(button, "ring").border.color, data.ring));
        const icon = findChild(button, "icon");
        compare(icon.name, data.icon);
        verify(Qt.colorEqual(icon.color, data.ring));
        const glow = findChild(button, "glow");
        compare(glow.visible, data.glow !== null);
        if (data.glow !== null)
            verify(Qt.colorEqual(glow.color, data.glow));
        compare(findChild(button, "pulseAnimation").running, data.pulsing);
        waitForRendering(button);
        // The top of the 3-pixel ring, and the face between it and the icon.
        const picture = grabImage(button);
        verify(near(picture.pixel(95, 1), data.ring), "ring pixel " + picture.pixel(95, 1));
        verify(near(picture.pixel(95, 30), Theme.cardSurface), "face pixel " + picture.pixel(95, 30));
    }

    function test_pulseFollowsTheBusyStages() {
        const button = createTemporaryObject(buttonComponent, testCase, { stage: ConnectionStage.Connecting });
        const glow = findChild(button, "glow");
        tryVerify(() => button.pulse > 0.1, 1400);
        fuzzyCompare(glow.opacity, 0.15 + 0.25 * button.pulse, 0.01);
        // From one busy stage to the next the pulse runs on; it does not start again from 0.
        const before = button.pulse;
        button.stage = ConnectionStage.SwitchingToFallback;
        verify(findChild(button, "pulseAnimation").running);
        verify(button.pulse >= before - 0.05);
        button.stage = ConnectionStage.Connected;
        compare(button.pulse, 0);
        fuzzyCompare(glow.opacity, 0.22, 0.001);
        waitForRendering(button);
        // The steady glow shows outside the ring, in the success colour.
        const outside = grabImage(testCase).pixel(button.x + 95, button.y - 4);
        verify(outside.g > outside.r && outside.g > 0.2, "glow pixel " + outside);
        wait(100);
        compare(button.pulse, 0);
        button.stage = ConnectionStage.Disconnected;
        compare(glow.visible, false);
    }

    function test_keysAndName() {
        const button = createTemporaryObject(buttonComponent, testCase);
        const taps = createTemporaryObject(spyComponent, testCase, { target: button, signalName: "clicked" });
        compare(button.Accessible.name, "Connect");
        button.forceActiveFocus();
        keyClick(Qt.Key_Space);
        compare(taps.count, 1);
        keyClick(Qt.Key_Return);
        compare(taps.count, 2);
        button.stage = ConnectionStage.Connecting;
        compare(button.Accessible.name, "Disconnect");
    }

    // Only the circle is the tap target: a click in the corner of its box does nothing.
    function test_onlyTheCircleTaps() {
        const button = createTemporaryObject(buttonComponent, testCase);
        const taps = createTemporaryObject(spyComponent, testCase, { target: button, signalName: "clicked" });
        mouseClick(button, 5, 5);
        compare(taps.count, 0);
        mouseClick(button, 95, 95);
        compare(taps.count, 1);
    }
}
