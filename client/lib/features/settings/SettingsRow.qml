import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// One row of a settings card: a title, an optional muted subtitle and a mark at the end ("chevron",
// "openInNew" or none). A row with `tappable: false` is plain text.
ItemDelegate {
    id: row

    property string title
    property string subtitle
    property string mark
    property color titleColor: Theme.primaryText
    property bool tappable: true

    enabled: tappable
    focusPolicy: tappable ? Qt.StrongFocus : Qt.NoFocus
    Layout.fillWidth: true
    topPadding: 12
    bottomPadding: 12
    leftPadding: Theme.spacing
    rightPadding: Theme.spacing
    Accessible.role: tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: title
    Accessible.description: subtitle
    Keys.onReturnPressed: if (tappable) clicked()
    Keys.onEnterPressed: if (tappable) clicked()

    background: Rectangle {
        color: row.down ? Theme.fieldFill : "transparent"
        border.width: row.visualFocus ? Theme.focusBorderWidth : 0
        border.color: Theme.accent
        radius: Theme.cardRadius / 2
    }

    contentItem: RowLayout {
        spacing: Theme.spacing
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: row.title
                color: row.titleColor
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                visible: row.subtitle !== ""
                text: row.subtitle
                color: Theme.muted
                font.pixelSize: Theme.smallSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Icon {
            visible: row.mark !== ""
            name: row.mark
            color: Theme.muted
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
        }
    }
}
