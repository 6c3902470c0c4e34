import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// A titled list of bullet texts of the privacy notice.
ColumnLayout {
    id: section

    property string icon
    property string title
    property var bullets: []

    spacing: Theme.smallSpacing

    RowLayout {
        spacing: Theme.smallSpacing
        Layout.fillWidth: true
        Icon {
            name: section.icon
            color: Theme.muted
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            // Top-aligned: a wrapping title makes the row settle in two passes, and a centred icon
            // kept the first pass's place.
            Layout.alignment: Qt.AlignTop
        }
        Label {
            text: section.title
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize + 1
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
        }
    }

    Repeater {
        model: section.bullets
        RowLayout {
            required property string modelData
            spacing: Theme.smallSpacing
            Layout.fillWidth: true
            Icon {
                name: "dot"
                color: Theme.muted
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 4
            }
            Label {
                text: modelData
                color: Theme.primaryText
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
