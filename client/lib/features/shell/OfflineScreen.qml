import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// The backend could not be reached at start: the check runs again every 5 seconds and on "Retry".
Page {
    id: page

    objectName: "OfflineScreen"
    readonly property alias retry: retry
    background: Rectangle { color: Theme.pageBackground }

    OfflineRetry {
        id: retry
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.pagePadding, 420)
        spacing: Theme.spacing

        Icon {
            name: "cloudOff"
            color: Theme.muted
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "offlineTitle"
            text: qsTranslate("AppLocalizations", "No connection to the server")
            color: Theme.primaryText
            font.pixelSize: Theme.titleSize
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: qsTranslate("AppLocalizations", "Check your internet connection. If another VPN is on, turn it off. Retrying every 5 seconds.")
            color: Theme.muted
            font.pixelSize: Theme.bodySize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        BusyButton {
            objectName: "retryButton"
            text: qsTranslate("AppLocalizations", "Retry")
            busy: retry.retrying
            focus: true
            onClicked: retry.retry()
            Layout.fillWidth: true
            Layout.topMargin: Theme.smallSpacing
        }
    }
}
