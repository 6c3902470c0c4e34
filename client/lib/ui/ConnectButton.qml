import QtQuick
import QtQuick.Controls
import Velmo

// The large round button that connects and disconnects. Its look per stage comes from
// ConnectButtonStyle; `clicked` is the tap (also Space and Enter when it has the focus).
AbstractButton {
    id: button

    property int stage: ConnectionStage.Disconnected
    // 0 to 1 and back while a busy stage pulses the glow, 0 otherwise.
    property real pulse: 0
    readonly property color ringColor: Theme[look.ringRole]
    readonly property alias look: look

    implicitWidth: 190
    implicitHeight: 190
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: look.tapConnects ? qsTranslate("AppLocalizations", "Connect") : qsTranslate("AppLocalizations", "Disconnect")
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    // Only the circle answers a tap, not the corners of its box.
    containmentMask: QtObject {
        function contains(point: point): bool {
            const dx = point.x - button.width / 2;
            const dy = point.y - button.height / 2;
            return dx * dx + dy * dy <= button.width * button.width / 4;
        }
    }

    ConnectButtonStyle {
        id: look
        stage: button.stage
        pulse: button.pulse
    }

    SequentialAnimation {
        id: pulseAnimation
        objectName: "pulseAnimation"
        running: look.pulsing
        loops: Animation.Infinite
        onRunningChanged: if (!running) button.pulse = 0
        NumberAnimation { target: button; property: "pulse"; from: 0; to: 1; duration: 1400 }
        NumberAnimation { target: button; property: "pulse"; from: 1; to: 0; duration: 1400 }
    }

    background: Item {
        // The glow: a soft disc behind the face, 4 px wider than it and fading out over 40 px.
        Canvas {
            id: glow
            objectName: "glow"
            readonly property color color: look.glowRole === "" ? "transparent" : Theme[look.glowRole]
            anchors.centerIn: parent
            width: parent.width + 2 * 44
            height: width
            visible: look.glowRole !== ""
            opacity: look.glowOpacity
            onColorChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                const c = width / 2;
                const face = button.width / 2;
                const gradient = ctx.createRadialGradient(c, c, face - 8, c, c, c);
                gradient.addColorStop(0, Qt.rgba(color.r, color.g, color.b, 1));
                gradient.addColorStop(12 / (c - face + 8), Qt.rgba(color.r, color.g, color.b, 0.85));
                gradient.addColorStop(32 / (c - face + 8), Qt.rgba(color.r, color.g, color.b, 0.35));
                gradient.addColorStop(1, Qt.rgba(color.r, color.g, color.b, 0));
                ctx.fillStyle = gradient;
                ctx.beginPath();
                ctx.arc(c, c, c, 0, 2 * Math.PI);
                ctx.fill();
            }
        }

        Rectangle {
            objectName: "focusRing"
            anchors.centerIn: parent
            width: parent.width + 14
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.primaryText
            opacity: 0.6
            visible: button.visualFocus
        }

        Rectangle {
            id: face
            objectName: "ring"
            anchors.fill: parent
            radius: width / 2
            color: Theme.cardSurface
            border.width: 3
            border.color: button.ringColor
        }
    }

    contentItem: Item {
        ConnectButtonIcon {
            objectName: "icon"
            anchors.centerIn: parent
            width: 60
            height: 60
            name: look.icon
            color: button.ringColor
        }
    }
}
