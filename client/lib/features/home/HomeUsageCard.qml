import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// The monthly traffic allowance: used of limit, a bar, and the note about the speed near and at the
// limit, in the colour the view model gives (accent, amber from 80 %, red when throttled).
Rectangle {
    id: card

    property string title
    property string amount
    property real fraction
    property string role: "accent"
    property string note
    readonly property color tone: Theme[role]

    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: Theme.cardSurface
    border.width: 1
    border.color: Theme.outline
    Accessible.role: Accessible.StaticText
    Accessible.name: title + ": " + amount + (note === "" ? "" : ". " + note)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: card.title
                color: Theme.muted
                font.pixelSize: 13
                elide: Text.ElideRight
            }
            Label {
                objectName: "usageAmount"
                text: card.amount
                color: Theme.primaryText
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }

        Rectangle {
            objectName: "usageTrack"
            Layout.fillWidth: true
            implicitHeight: 6
            radius: 3
            color: Theme.outline
            Rectangle {
                objectName: "usageBar"
                width: parent.width * card.fraction
                height: parent.height
                radius: 3
                color: card.tone
            }
        }

        Label {
            objectName: "usageNote"
            Layout.fillWidth: true
            visible: card.note !== ""
            text: card.note
            color: card.tone
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
}
