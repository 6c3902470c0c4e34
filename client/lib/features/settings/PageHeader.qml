import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// The app bar of a page pushed over another: a back button and the page's title.
ToolBar {
    id: bar

    property string title
    signal back()

    background: Rectangle { color: Theme.pageBackground }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.smallSpacing
        anchors.rightMargin: Theme.pagePadding
        spacing: Theme.smallSpacing

        ToolButton {
            objectName: "backButton"
            Accessible.name: qsTranslate("AppLocalizations", "Back")
            focusPolicy: Qt.StrongFocus
            onClicked: bar.back()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            contentItem: Icon {
                name: "arrowBack"
                color: Theme.primaryText
            }
        }
        Label {
            text: bar.title
            color: Theme.primaryText
            font.pixelSize: Theme.appBarTitleSize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Layout.fillWidth: true
        }
    }
}
