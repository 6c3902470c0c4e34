import QtQuick
import QtQuick.Controls
import Velmo

// A plain page that holds a stage's place in the router until its screen is built.
Page {
    background: Rectangle { color: Theme.pageBackground }
}
