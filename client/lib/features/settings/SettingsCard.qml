import QtQuick
import QtQuick.Layouts
import Velmo

// A card of the settings list: its rows one below the other with a divider between them.
Rectangle {
    id: card

    default property alias rows: column.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight
    radius: Theme.cardRadius
    color: Theme.cardSurface
    border.width: Theme.borderWidth
    border.color: Theme.outline

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0
    }
}
