import QtQuick

// The connect button's icons, drawn on a 24-unit grid in one colour: "power", "padlock", "exclamation".
Canvas {
    id: icon

    property string name: "power"
    property color color: "white"

    implicitWidth: 60
    implicitHeight: 60
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        ctx.scale(width / 24, height / 24);
        ctx.strokeStyle = icon.color;
        ctx.fillStyle = icon.color;
        ctx.lineWidth = 2;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        if (name === "padlock") {
            ctx.beginPath();
            ctx.moveTo(8, 11);
            ctx.lineTo(8, 7.5);
            ctx.arc(12, 7.5, 4, Math.PI, 0, false);
            ctx.lineTo(16, 11);
            ctx.stroke();
            ctx.beginPath();
            ctx.roundedRect(5, 11, 14, 10, 2, 2);
            ctx.fill();
        } else if (name === "exclamation") {
            ctx.lineWidth = 2.6;
            ctx.beginPath();
            ctx.moveTo(12, 4);
            ctx.lineTo(12, 14.5);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, 19.5, 1.6, 0, 2 * Math.PI);
            ctx.fill();
        } else {
            ctx.beginPath();
            ctx.arc(12, 13, 8, -Math.PI / 2 + 0.75, 3 * Math.PI / 2 - 0.75, false);
            ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(12, 3);
            ctx.lineTo(12, 12);
            ctx.stroke();
        }
    }
}
