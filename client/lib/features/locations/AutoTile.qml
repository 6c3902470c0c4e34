import QtQuick
import Velmo

// "Automatic": the controller picks the fastest node that works on this network.
LocationTile {
    objectName: "autoTile"
    text: qsTranslate("AppLocalizations", "Automatic")
    subtitle: qsTranslate("AppLocalizations", "The fastest server that works on your network")

    Icon {
        name: "bolt"
        color: Theme.accent
        anchors.fill: parent
        anchors.margins: 2
    }
}
