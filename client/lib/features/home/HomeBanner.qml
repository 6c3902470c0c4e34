import QtQuick
import QtQuick.Controls
import Velmo

// A lasting problem on the home screen: its text in its colour on a faint box of the same colour.
Rectangle {
    id: banner

    property string text
    property color tone: Theme.danger

    implicitHeight: label.implicitHeight + 24
    radius: 12
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.10)
    border.width: 1
    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.35)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Label {
        id: label
        anchors.fill: parent
        anchors.margins: 12
        text: banner.text
        color: banner.tone
        wrapMode: Text.Wrap
        font.pixelSize: 14
    }
}
