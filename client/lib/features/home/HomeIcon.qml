import QtQuick
import Velmo

// The home screen's small line icons, drawn on a 24-unit grid in one colour: "bolt", "chevron",
// "settings", "checkBadge", "checkCircle", "error".
Canvas {
    id: icon

    property string name
    property color color: "white"

    implicitWidth: 24
    implicitHeight: 24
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
        ctx.beginPath();
        switch (name) {
        case "bolt":
            ctx.moveTo(13.5, 2);
            ctx.lineTo(5, 13.5);
            ctx.lineTo(11.5, 13.5);
            ctx.lineTo(10.5, 22);
            ctx.lineTo(19, 10.5);
            ctx.lineTo(12.5, 10.5);
            ctx.closePath();
            ctx.fill();
            break;
        case "chevron":
            ctx.moveTo(9, 5);
            ctx.lineTo(16, 12);
            ctx.lineTo(9, 19);
            ctx.stroke();
            break;
        case "settings":
            for (let i = 0; i < 8; ++i) {
                const a = i * Math.PI / 4;
                ctx.moveTo(12 + 7 * Math.cos(a), 12 + 7 * Math.sin(a));
                ctx.lineTo(12 + 9.3 * Math.cos(a), 12 + 9.3 * Math.sin(a));
            }
            ctx.lineWidth = 2.4;
            ctx.stroke();
            ctx.beginPath();
            ctx.lineWidth = 1.8;
            ctx.arc(12, 12, 6.2, 0, 2 * Math.PI);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, 12, 2.4, 0, 2 * Math.PI);
            ctx.stroke();
            break;
        case "checkBadge":
            for (let i = 0; i <= 16; ++i) {
                const a = i * Math.PI / 8;
                const r = i % 2 === 0 ? 10 : 8.3;
                if (i === 0)
                    ctx.moveTo(12 + r, 12);
                else
                    ctx.lineTo(12 + r * Math.cos(a), 12 + r * Math.sin(a));
            }
            ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(8, 12.3);
            ctx.lineTo(10.8, 15);
            ctx.lineTo(16, 9.5);
            ctx.stroke();
            break;
        case "checkCircle":
            ctx.arc(12, 12, 10, 0, 2 * Math.PI);
            ctx.fill();
            ctx.beginPath();
            ctx.strokeStyle = Theme.pageBackground;
            ctx.lineWidth = 2.4;
            ctx.moveTo(7.5, 12.3);
            ctx.lineTo(10.6, 15.3);
            ctx.lineTo(16.5, 9.2);
            ctx.stroke();
            break;
        case "error":
            ctx.arc(12, 12, 9.5, 0, 2 * Math.PI);
            ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(12, 7);
            ctx.lineTo(12, 13);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, 16.5, 1.3, 0, 2 * Math.PI);
            ctx.fill();
            break;
        }
    }
}
