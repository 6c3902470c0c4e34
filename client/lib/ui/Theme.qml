pragma Singleton
import QtQuick

// The colour roles every screen uses by name, and the shared metrics. The Material base under them
// (qtquickcontrols2.conf) carries the same accent, page background and text colours.
QtObject {
    readonly property color accent: "#5B8CFF"
    readonly property color success: "#3ECF8E"
    readonly property color warning: "#F5B544"
    readonly property color danger: "#F2586A"
    readonly property color muted: "#98A2B8"
    readonly property color outline: "#252C3D"
    readonly property color cardSurface: "#141822"
    readonly property color pageBackground: "#0B0D12"
    readonly property color fieldFill: "#1B2030"
    readonly property color primaryText: "#EEF1F7"
    readonly property color textOnAccent: "#FFFFFF"

    readonly property int cardRadius: 16
    readonly property int fieldRadius: 12
    readonly property int buttonRadius: 12
    readonly property int snackBarRadius: 12
    readonly property int borderWidth: 1
    readonly property int focusBorderWidth: 2

    readonly property int pagePadding: 24
    readonly property int spacing: 16
    readonly property int smallSpacing: 8
    readonly property int buttonHeight: 52

    readonly property int titleSize: 24
    readonly property int appBarTitleSize: 20
    readonly property int bodySize: 15
    readonly property int smallSize: 13
    readonly property int buttonTextSize: 16

    readonly property int themeAnimationMs: 200

    // The bundled colour emoji font: give a flag a text of its own in this family.
    readonly property string emojiFamily: "Noto Color Emoji"
}
