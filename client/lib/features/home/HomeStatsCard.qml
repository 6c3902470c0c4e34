import QtQuick
import QtQuick.Controls
import Velmo

// The running connection's counters: received and sent, split by a thin line. Anchored halves rather
// than layouts: the card is hidden until the first counters arrive.
Rectangle {
    id: card

    property string receivedLabel
    property string receivedText
    property string sentLabel
    property string sentText

    implicitHeight: received.implicitHeight + 32
    radius: 16
    color: Theme.cardSurface
    border.width: 1
    border.color: Theme.outline

    component StatColumn: Column {
        property alias label: caption.text
        property alias value: amount.text
        spacing: 4
        Accessible.role: Accessible.StaticText
        Accessible.name: label + ": " + value
        Label {
            id: caption
            anchors.horizontalCenter: parent.horizontalCenter
            color: Theme.muted
            font.pixelSize: 13
        }
        Label {
            id: amount
            anchors.horizontalCenter: parent.horizontalCenter
            color: Theme.primaryText
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
    }

    StatColumn {
        id: received
        objectName: "received"
        anchors.left: parent.left
        anchors.right: divider.left
        anchors.verticalCenter: parent.verticalCenter
        label: card.receivedLabel
        value: card.receivedText
    }
    Rectangle {
        id: divider
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 1
        color: Theme.outline
    }
    StatColumn {
        objectName: "sent"
        anchors.left: divider.right
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        label: card.sentLabel
        value: card.sentText
    }
}
