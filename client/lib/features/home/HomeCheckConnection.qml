import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

// The one-tap check that traffic goes through the tunnel. It exists only while connected (the screen
// loads it then), so its result goes with the connection.
Item {
    id: control

    property alias connection: check.connection
    property alias language: check.language
    readonly property alias model: check

    implicitWidth: Math.max(button.implicitWidth, result.implicitWidth, checkingLabel.implicitWidth)
    implicitHeight: check.checking ? checkingLabel.implicitHeight
                                   : check.hasResult ? result.implicitHeight : button.implicitHeight

    ConnectionCheckModel {
        id: check
    }

    Label {
        id: checkingLabel
        objectName: "checking"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: check.checking
        text: check.checkingText
        color: Theme.muted
        font.pixelSize: 14
    }

    Button {
        id: button
        objectName: "checkButton"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !check.checking && !check.hasResult
        flat: true
        text: check.buttonText
        Accessible.name: text
        onClicked: check.check()
        contentItem: RowLayout {
            spacing: 8
            HomeIcon {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: "checkBadge"
                color: Theme.accent
            }
            Label {
                text: button.text
                color: Theme.accent
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
        }
    }

    AbstractButton {
        id: result
        objectName: "checkResult"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, control.width)
        visible: !check.checking && check.hasResult
        focusPolicy: Qt.StrongFocus
        padding: 6
        Accessible.role: Accessible.Button
        Accessible.name: check.resultDetail === "" ? check.resultTitle
                                                   : check.resultTitle + ". " + check.resultDetail
        Keys.onReturnPressed: result.clicked()
        Keys.onEnterPressed: result.clicked()
        onClicked: check.check()
        background: Rectangle {
            radius: 10
            color: "transparent"
            border.width: result.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        contentItem: ColumnLayout {
            spacing: 4
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                HomeIcon {
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    name: check.ok ? "checkCircle" : "error"
                    color: check.ok ? Theme.success : Theme.danger
                }
                Label {
                    objectName: "checkTitle"
                    Layout.maximumWidth: control.width - 40
                    text: check.resultTitle
                    color: check.ok ? Theme.success : Theme.danger
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
            }
            Label {
                objectName: "checkDetail"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: control.width - 12
                visible: text !== ""
                text: check.resultDetail
                color: Theme.muted
                font.pixelSize: 13
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
