// The shell's screens in the gallery: splash, offline (idle and retrying), and the theme's colour roles
// with Cyrillic text and flag emoji, so that the fonts can be checked at a glance.

#include <QQuickItem>

#include "client/tests/gallery/gallery.hpp"

namespace velmo::client::gallery {
namespace {

// A UTF-16 raw literal, so the Cyrillic text and flags stand in it unescaped. It ends at the first
// closing parenthesis followed by a double quote, so the QML inside must not contain that pair.
// Each string of the first model is both the label and the key looked up as Theme[modelData], so
// it has to match a Theme property exactly. The texts are literals, which keeps them the same in
// every language's picture.
constexpr char16_t themeScene[] = uR"(import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmo

Page {
    background: Rectangle { color: Theme.pageBackground }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pagePadding
        spacing: Theme.smallSpacing
        GridLayout {
          columns: 2
          Layout.fillWidth: true
          Repeater {
            model: ["accent", "success", "warning", "danger", "muted", "outline", "cardSurface",
                    "pageBackground", "fieldFill", "primaryText"]
            RowLayout {
                required property string modelData
                spacing: Theme.spacing
                Rectangle {
                    color: Theme[modelData]
                    border.color: Theme.outline
                    radius: 8
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 32
                }
                Label { text: modelData; color: Theme.primaryText; font.pixelSize: Theme.bodySize }
            }
          }
        }
        Repeater {
            model: [["🇩🇪", "Frankfurt"], ["🇳🇱", "Amsterdam"], ["🇺🇦", "Київ"], ["🇷🇺", "Москва"]]
            RowLayout {
                required property var modelData
                spacing: Theme.smallSpacing
                Text { text: modelData[0]; font.family: Theme.emojiFamily; font.pixelSize: 20 }
                Label { text: modelData[1]; color: Theme.primaryText; font.pixelSize: 16 }
            }
        }
        Label { text: "Съешь же ещё этих мягких булок. Ґанок, їжак, є."; color: Theme.muted; wrapMode: Text.Wrap; Layout.fillWidth: true }
        BusyButton { text: "Busy"; busy: true; Layout.fillWidth: true }
        BusyButton { text: "Connect"; Layout.fillWidth: true }
        Item { Layout.fillHeight: true }
    }
    SnackBarHost { Component.onCompleted: show("Couldn't open the link") }
})";

// No scene here sets waitMs, so each gets the default 200 ms of Scene before its picture.
// QString::fromUtf16 is given no length and reads up to the terminating null that the literal's
// array includes.
const Registration shellScenes{
    {.screen = u"theme"_qs, .state = u"roles"_qs, .qml = QString::fromUtf16(themeScene)},
    {.screen = u"splash"_qs, .state = u"default"_qs, .qml = u"import Velmo\nSplashScreen {}"_qs},
    {.screen = u"offline"_qs, .state = u"idle"_qs, .qml = u"import Velmo\nOfflineScreen {}"_qs},
    {.screen = u"offline"_qs,
     .state = u"retrying"_qs,
     .qml = u"import Velmo\nOfflineScreen {}"_qs,
     .options = {.stalled = true},
     .settle = [](testing::UiFixture&, QQuickItem& screen) {
       // The component's root is the OfflineScreen itself, so it is used directly with no search
       // by object name. Its "retry" property holds an object, and the method invoked on that
       // object has the same name.
       QMetaObject::invokeMethod(screen.property("retry").value<QObject*>(), "retry");
     }},
};

}  // namespace
}  // namespace velmo::client::gallery
