import QtQuick
import QtQuick.Controls
import Velmo

// A flat text button of these screens' dialogs and pages. Material sets button labels in capitals; the
// screens show them as written.
Button {
    flat: true
    font.capitalization: Font.MixedCase
    Accessible.name: text
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
}
