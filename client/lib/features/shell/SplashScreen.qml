import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmo

// Shown while the sign-in check decides which screen comes: a progress indicator, nothing else.
Page {
    objectName: "SplashScreen"
    background: Rectangle { color: Theme.pageBackground }

    BusyIndicator {
        anchors.centerIn: parent
        running: true
        Material.accent: Theme.accent
    }
}
