import QtQuick
import QtQuick.Controls
import Velmo

// Shows the outcome of a one-off action as a floating bar at the bottom of its parent, one at a time:
// `show(text)` queues a message, each stays `duration` ms.
Item {
    id: host

    property int duration: 4000
    property var _queue: []
    readonly property string currentText: bar.text

    function show(text) {
        _queue.push(text)
        if (!bar.visible)
            _next()
    }

    function _next() {
        if (_queue.length === 0) {
            bar.visible = false
            bar.text = ""
            return
        }
        bar.text = _queue.shift()
        bar.visible = true
        timer.restart()
    }

    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    height: bar.visible ? bar.height + 2 * Theme.spacing : 0
    z: 100

    Timer {
        id: timer
        interval: host.duration
        onTriggered: host._next()
    }

    Rectangle {
        id: bar
        property alias text: message.text

        visible: false
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.spacing
        height: message.implicitHeight + 2 * Theme.spacing
        radius: Theme.snackBarRadius
        color: Theme.fieldFill
        border.width: Theme.borderWidth
        border.color: Theme.outline
        Accessible.role: Accessible.AlertMessage
        Accessible.name: message.text

        Text {
            id: message
            anchors.fill: parent
            anchors.margins: Theme.spacing
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize
        }
    }
}
