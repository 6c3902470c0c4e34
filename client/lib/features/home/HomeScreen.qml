import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// The signed-in screen: the connect button, the status line, the check while connected, the banners,
// the location, the counters and the monthly allowance. Pull down (or F5) reloads the locations and the
// account. The router pushes the locations list and Settings on the two signals.
Page {
    id: screen

    signal locationsRequested()
    signal settingsRequested()

    readonly property alias model: home

    background: Rectangle {
        color: Theme.pageBackground
    }

    HomeViewModel {
        id: home
        connection: screen.AppScope.connection
        auth: screen.AppScope.auth
        language: Qt.uiLanguage
    }

    Component.onCompleted: home.startAfterFrame(screen.Window.window)

    Shortcut {
        sequences: [StandardKey.Refresh]
        onActivated: home.refresh()
    }

    header: ToolBar {
        background: Rectangle {
            color: Theme.pageBackground
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 8
            Label {
                Layout.fillWidth: true
                text: home.title
                color: Theme.primaryText
                font.pixelSize: 20
                font.bold: true
            }
            ToolButton {
                id: settingsButton
                objectName: "settingsButton"
                Accessible.name: qsTranslate("AppLocalizations", "Settings")
                focusPolicy: Qt.StrongFocus
                onClicked: screen.settingsRequested()
                contentItem: HomeIcon {
                    implicitWidth: 24
                    implicitHeight: 24
                    name: "settings"
                    color: Theme.muted
                }
            }
        }
    }

    Flickable {
        id: page
        objectName: "page"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 48
        boundsBehavior: Flickable.DragOverBounds
        // Pulled down far enough (the overshoot is damped: about a 170-pixel pull) and let go: reload.
        onDragEnded: if (contentY < -56) home.refresh()

        Rectangle {
            objectName: "refreshSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(8, -page.contentY - 48)
            width: 40
            height: 40
            radius: 20
            color: Theme.cardSurface
            visible: home.refreshing || page.contentY < -8
            BusyIndicator {
                anchors.centerIn: parent
                width: 28
                height: 28
                running: parent.visible
                Material.accent: Theme.accent
            }
        }

        ColumnLayout {
            id: content
            x: 20
            y: 24
            width: page.width - 40
            spacing: 16

            ConnectButton {
                id: connectButton
                objectName: "connectButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                Layout.bottomMargin: 8
                stage: home.stage
                focus: true
                onClicked: home.toggle()
            }

            Label {
                objectName: "statusLabel"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: home.statusText
                color: Theme[home.statusRole]
                font.pixelSize: 20
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Loader {
                id: checkLoader
                objectName: "checkLoader"
                Layout.fillWidth: true
                active: home.connected
                visible: active
                sourceComponent: HomeCheckConnection {
                    connection: screen.AppScope.connection
                    language: home.language
                }
            }

            Repeater {
                model: home.banners
                delegate: HomeBanner {
                    required property var modelData
                    Layout.fillWidth: true
                    text: modelData.text
                    tone: Theme[modelData.role]
                }
            }

            HomeLocationCard {
                objectName: "locationCard"
                Layout.fillWidth: true
                automatic: home.locationAutomatic
                flag: home.locationFlag
                title: home.locationTitle
                subtitle: home.locationSubtitle
                onClicked: screen.locationsRequested()
            }

            HomeStatsCard {
                objectName: "statsCard"
                Layout.fillWidth: true
                visible: home.hasStats
                receivedLabel: home.receivedLabel
                receivedText: home.receivedText
                sentLabel: home.sentLabel
                sentText: home.sentText
            }

            HomeUsageCard {
                objectName: "usageCard"
                Layout.fillWidth: true
                visible: home.hasUsage
                title: home.usageTitle
                amount: home.usageAmount
                fraction: home.usageFraction
                role: home.usageRole === "" ? "accent" : home.usageRole
                note: home.usageNote
            }
        }
    }
}
