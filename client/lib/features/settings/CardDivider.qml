import QtQuick
import QtQuick.Layouts
import Velmo

Rectangle {
    Layout.fillWidth: true
    Layout.leftMargin: Theme.spacing
    Layout.rightMargin: Theme.spacing
    implicitHeight: 1
    color: Theme.outline
    Accessible.ignored: true
}
