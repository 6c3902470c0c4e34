import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// The chosen location: the bolt of automatic choice or the node's flag, its name, in automatic mode the
// node in use, and a chevron. A tap (or Space/Enter) opens the locations list in every stage.
AbstractButton {
    id: card

    property bool automatic
    property string flag
    property string title
    property string subtitle

    padding: 16
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: subtitle === "" ? title : title + ", " + subtitle
    Keys.onReturnPressed: card.clicked()
    Keys.onEnterPressed: card.clicked()

    background: Rectangle {
        radius: 16
        color: card.down ? Theme.fieldFill : Theme.cardSurface
        border.width: card.visualFocus ? 2 : 1
        border.color: card.visualFocus ? Theme.accent : Theme.outline
    }

    contentItem: RowLayout {
        spacing: 14

        Item {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            HomeIcon {
                objectName: "bolt"
                anchors.centerIn: parent
                visible: card.automatic
                width: 26
                height: 26
                name: "bolt"
                color: Theme.accent
            }
            Label {
                objectName: "flag"
                anchors.centerIn: parent
                visible: !card.automatic
                text: card.flag
                font.pixelSize: 26
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "locationTitle"
                Layout.fillWidth: true
                text: card.title
                color: Theme.primaryText
                font.pixelSize: 16
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Label {
                objectName: "locationSubtitle"
                Layout.fillWidth: true
                visible: card.subtitle !== ""
                text: card.subtitle
                color: Theme.muted
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }

        HomeIcon {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            name: "chevron"
            color: Theme.muted
        }
    }
}
