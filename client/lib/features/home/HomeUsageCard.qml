import QtQuick
import QtQuick.Controls
import Velmo

// The monthly traffic allowance: used of limit, a bar, and the note about the speed near and at the
// limit, in the colour the view model gives (accent, amber from 80 %, red when throttled). Positioned
// with a Column and anchors rather than layouts: the card stays hidden until the account arrives, and
// a hidden layout does not take up the sizes its items get meanwhile.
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

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 10

        Item {
            width: parent.width
            implicitHeight: Math.max(caption.implicitHeight, amountLabel.implicitHeight)
            Label {
                id: caption
                anchors.left: parent.left
                anchors.right: amountLabel.left
                anchors.rightMargin: 8
                text: card.title
                color: Theme.muted
                font.pixelSize: 13
                elide: Text.ElideRight
            }
            Label {
                id: amountLabel
                objectName: "usageAmount"
                anchors.right: parent.right
                text: card.amount
                color: Theme.primaryText
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }

        Rectangle {
            objectName: "usageTrack"
            width: parent.width
            height: 6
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
            width: parent.width
            visible: card.note !== ""
            text: card.note
            color: card.tone
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
}
