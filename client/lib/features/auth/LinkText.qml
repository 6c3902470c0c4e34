import QtQuick
import QtQuick.Controls
import Velmo

// An underlined link inside a line of text: a hand cursor under the mouse, reachable by Tab, opened by
// a click, Enter or Space.
AbstractButton {
    id: link

    font.pixelSize: Theme.smallSize
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Link
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: link.text
        font.pixelSize: link.font.pixelSize
        font.underline: true
        color: link.visualFocus ? Theme.accent : Theme.muted
    }
    background: Item {}

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
