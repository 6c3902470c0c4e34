import QtQuick
import Velmo

// A line icon drawn from a path on a 24 × 24 grid, so the app needs no image plugin. Add new shapes
// to `paths`.
Canvas {
    id: icon

    property string name
    property color color: Theme.muted
    property real lineWidth: 2

    readonly property var paths: ({
        "cloudOff": "M7 18 H17 A4 4 0 0 0 18.3 10.2 A6.5 6.5 0 0 0 6.2 9.4 A4.3 4.3 0 0 0 7 18 Z M3 3 L21 21",
        "shield": "M12 2.5 L19.5 5.5 V11 C19.5 15.8 16.3 19.7 12 21.5 C7.7 19.7 4.5 15.8 4.5 11 V5.5 Z M8.7 11.8 L11 14.1 L15.5 9.6",
        "box": "M3.5 7.5 L12 3.5 L20.5 7.5 V16.5 L12 20.5 L3.5 16.5 Z M3.5 7.5 L12 11.5 L20.5 7.5 M12 11.5 V20.5",
        "eyeOff": "M2.5 12 C5 7 8.5 5.5 12 5.5 C15.5 5.5 19 7 21.5 12 C19 17 15.5 18.5 12 18.5 C8.5 18.5 5 17 2.5 12 Z M12 9 A3 3 0 1 1 11.99 9 Z M4 4 L20 20",
        "error": "M12 3 A9 9 0 1 1 11.99 3 Z M12 7.5 V13 M12 16.4 V16.6",
        "mail": "M3.5 6 H20.5 V18 H3.5 Z M3.5 6.5 L12 13 L20.5 6.5",
        "hourglass": "M6 3 H18 M6 21 H18 M7.5 3 C7.5 9 11.5 10 11.5 12 C11.5 14 7.5 15 7.5 21 M16.5 3 C16.5 9 12.5 10 12.5 12 C12.5 14 16.5 15 16.5 21",
        "bolt": "M13 2.5 L5 13.5 H11.5 L10.5 21.5 L19 10 H12.5 Z",
        "check": "M5.5 12.5 L10 17 L18.5 7.5",
        "shieldOutline": "M12 2.5 L19.5 5.5 V11 C19.5 15.8 16.3 19.7 12 21.5 C7.7 19.7 4.5 15.8 4.5 11 V5.5 Z",
        "arrowBack": "M19 12 H5 M11 6 L5 12 L11 18",
        "dot": "M12 9.5 A2.5 2.5 0 1 1 11.99 9.5 Z"
    })
    readonly property bool filled: name === "dot"

    implicitWidth: 24
    implicitHeight: 24
    Accessible.ignored: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.scale(width / 24, height / 24)
        ctx.lineWidth = lineWidth
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        ctx.strokeStyle = color
        ctx.fillStyle = color
        ctx.path = paths[name] || ""
        if (filled)
            ctx.fill()
        else
            ctx.stroke()
    }
}
