import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// A lasting problem on a sign-in screen: the message with an error icon, both in the danger colour.
Rectangle {
    id: banner

    property string text

    implicitHeight: row.implicitHeight + 2 * 12
    radius: 12
    color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.10)
    border.width: 1
    border.color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.35)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Icon {
            name: "error"
            color: Theme.danger
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
        }
        Label {
            text: banner.text
            color: Theme.danger
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
