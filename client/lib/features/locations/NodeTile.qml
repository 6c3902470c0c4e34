import QtQuick
import Velmo

// One node: its flag and place name; nodes with the proxy-core channel say that they bypass blocking.
LocationTile {
    property var node

    objectName: "nodeTile_" + node.code
    text: node.title
    marked: node.marked
    subtitle: node.bypassesBlocking ? qsTranslate("AppLocalizations", "bypasses blocking") : ""
    subtitleShield: true

    Text {
        text: node.flag
        font.family: "Noto Color Emoji"
        font.pixelSize: 24
        anchors.centerIn: parent
    }
}
