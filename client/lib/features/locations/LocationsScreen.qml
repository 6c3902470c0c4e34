import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmo

// Where the tunnel goes out: automatically or through one node. Pushed over the home screen; choosing
// an entry hands it to the connection controller and closes the page, going back changes nothing.
Page {
    id: page

    objectName: "LocationsScreen"
    readonly property alias viewModel: viewModel
    background: Rectangle { color: Theme.pageBackground }
    Component.onCompleted: autoTile.forceActiveFocus()
    StackView.onActivated: autoTile.forceActiveFocus()

    function close() {
        if (page.StackView.view)
            page.StackView.view.pop()
    }

    // The system's back action: Esc, Alt+Left, the Back key or the mouse's back button.
    Shortcut {
        sequences: [StandardKey.Back, "Esc", "Back"]
        onActivated: page.close()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: page.close()
    }

    LocationsViewModel {
        id: viewModel
        connection: page.AppScope.connection
        language: Qt.uiLanguage
    }

    header: ToolBar {
        Material.background: Theme.pageBackground
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                Accessible.name: qsTranslate("AppLocalizations", "Back")
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: page.close()
                contentItem: Icon {
                    name: "arrowBack"
                    color: Theme.primaryText
                    implicitWidth: 24
                    implicitHeight: 24
                }
            }
            Label {
                text: qsTranslate("AppLocalizations", "Locations")
                color: Theme.primaryText
                font.pixelSize: Theme.appBarTitleSize
                font.weight: Font.Bold
                Layout.fillWidth: true
            }
        }
    }

    Label {
        objectName: "emptyHint"
        visible: viewModel.empty
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.pagePadding
        text: qsTranslate("AppLocalizations", "No locations yet. Pull down on the main screen to refresh the list.")
        color: Theme.muted
        font.pixelSize: Theme.bodySize
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    Flickable {
        id: scroller
        visible: !viewModel.empty
        anchors.fill: parent
        contentWidth: width
        contentHeight: list.implicitHeight + 2 * Theme.spacing
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: list
            objectName: "locationList"
            x: Theme.spacing
            y: Theme.spacing
            width: scroller.width - 2 * Theme.spacing
            spacing: 12

            AutoTile {
                id: autoTile
                width: list.width
                marked: viewModel.autoMarked
                onClicked: {
                    viewModel.selectAuto()
                    page.close()
                }
            }
            Repeater {
                model: viewModel.nodes
                NodeTile {
                    required property var modelData
                    node: modelData
                    width: list.width
                    // The choice rebuilds the list and drops this tile, and with it the names of its
                    // scope: the page and the model are held in locals first.
                    onClicked: {
                        const code = modelData.code
                        const screen = page
                        const choice = viewModel
                        choice.selectNode(code)
                        screen.close()
                    }
                }
            }
        }
    }
}
