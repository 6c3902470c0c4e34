import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// The running connection's counters: received and sent, split by a thin line.
Rectangle {
    id: card

    property string receivedLabel
    property string receivedText
    property string sentLabel
    property string sentText

    implicitHeight: row.implicitHeight + 32
    radius: 16
    color: Theme.cardSurface
    border.width: 1
    border.color: Theme.outline

    component StatColumn: ColumnLayout {
        property alias label: caption.text
        property alias value: amount.text
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: 4
        Accessible.role: Accessible.StaticText
        Accessible.name: label + ": " + value
        Label {
            id: caption
            Layout.alignment: Qt.AlignHCenter
            color: Theme.muted
            font.pixelSize: 13
        }
        Label {
            id: amount
            Layout.alignment: Qt.AlignHCenter
            color: Theme.primaryText
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        StatColumn {
            objectName: "received"
            label: card.receivedLabel
            value: card.receivedText
        }
        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: Theme.outline
        }
        StatColumn {
            objectName: "sent"
            label: card.sentLabel
            value: card.sentText
        }
    }
}
