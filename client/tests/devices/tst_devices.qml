import QtQuick
import QtQuick.Controls
import QtTest
import Velmo
import VelmoScreensTest

// The devices screen over a scripted backend: this computer first and never removable, and the
// renames that send nothing.
TestCase {
    id: testCase
    name: "DevicesScreen"
    when: windowShown
    visible: true
    width: 440
    height: 820

    Component {
        id: fixtureComponent
        ScreensFixture { deviceLimit: 5 }
    }

    Component {
        id: screenComponent
        AppScope {
            property alias screen: screen
            anchors.fill: parent
            DevicesScreen {
                id: screen
                anchors.fill: parent
            }
        }
    }

    function loadedScreen() {
        const fixture = createTemporaryObject(fixtureComponent, testCase)
        tryVerify(() => fixture.ready, 5000, "signed in")
        const screen = createTemporaryObject(screenComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: fixture.connection, settings: fixture.settings
        }).screen
        tryVerify(() => screen.model.loaded, 5000, "devices loaded")
        return { fixture: fixture, screen: screen }
    }

    function tile(screen, index) {
        return findChild(screen, "deviceTiles").itemAt(index)
    }

    function test_thisComputerFirstWithoutRemove() {
        const { fixture, screen } = loadedScreen()
        const ids = screen.model.devices.map(device => device.id)
        compare(ids, ["this-pc", "phone", "tablet", "laptop", "nas"])
        const ownName = findChild(tile(screen, 0), "deviceName")
        compare(ownName.text, "Work PC")
        compare(ownName.font.weight, Font.DemiBold)
        const mark = findChild(tile(screen, 0), "thisDeviceMark")
        verify(mark.visible)
        compare(mark.text, " · this device")
        compare(mark.font.weight, Font.Normal)
        compare(mark.color, Theme.accent)
        verify(!findChild(tile(screen, 1), "thisDeviceMark").visible)
        // A name is shown as typed, markup included.
        compare(findChild(tile(screen, 1), "deviceName").textFormat, Text.PlainText)
        compare(findChild(tile(screen, 0), "deviceMenu").count, 1)
        compare(findChild(tile(screen, 0), "deviceMenu").itemAt(0).text, "Rename")
        for (let index = 1; index < ids.length; ++index)
            compare(findChild(tile(screen, index), "deviceMenu").count, 2)
        compare(findChild(tile(screen, 2), "deviceSubtitle").text, "Not connected yet")
        verify(findChild(tile(screen, 1), "deviceSubtitle").text.startsWith("Last connected: "))
        compare(findChild(screen, "countLine").text, "Devices: 5 of 5")
        verify(!findChild(screen, "freePlanNote").visible)
    }

    function test_renameThatSendsNothing_data() {
        return [
            { tag: "same name", text: "Work PC", save: true },
            { tag: "same name with spaces", text: "  Work PC ", save: true },
            { tag: "blank", text: "", save: true },
            { tag: "spaces only", text: "    ", save: true },
            { tag: "cancelled", text: "New name", save: false }
        ]
    }

    function test_renameThatSendsNothing(data) {
        const { fixture, screen } = loadedScreen()
        screen.renameDialog.ask(screen.model.devices[0])
        tryVerify(() => screen.renameDialog.opened)
        const field = findChild(screen.renameDialog.contentItem, "nameField")
        verify(field.activeFocus, "the field has the focus at once")
        compare(field.text, "Work PC")
        field.text = data.text
        if (data.save)
            keyClick(Qt.Key_Return)
        else
            mouseClick(findChild(screen.renameDialog.footer, "cancelRename"))
        tryVerify(() => !screen.renameDialog.visible)
        wait(300)
        compare(fixture.requests("PATCH /v1/devices/"), 0)
    }

    function test_renameSendsTheTrimmedName() {
        const { fixture, screen } = loadedScreen()
        screen.renameDialog.ask(screen.model.devices[1])
        tryVerify(() => screen.renameDialog.opened)
        findChild(screen.renameDialog.contentItem, "nameField").text = "  Anna's phone "
        mouseClick(findChild(screen.renameDialog.footer, "saveRename"))
        tryVerify(() => screen.model.devices[1].name === "Anna's phone", 5000)
        compare(fixture.requests("PATCH /v1/devices/phone"), 1)
    }

    function test_nameHoldsAtMost60Characters() {
        const { fixture, screen } = loadedScreen()
        screen.renameDialog.ask(screen.model.devices[0])
        tryVerify(() => screen.renameDialog.opened)
        const field = findChild(screen.renameDialog.contentItem, "nameField")
        field.selectAll()
        for (let n = 0; n < 70; ++n)
            keyClick(Qt.Key_A)
        compare(field.length, 60)
        compare(findChild(screen.renameDialog.contentItem, "nameCounter").text, "60/60")
    }

    function test_removeAsksFirst() {
        const { fixture, screen } = loadedScreen()
        screen.removeDialog.ask(screen.model.devices[1])
        tryVerify(() => screen.removeDialog.opened)
        compare(screen.removeDialog.title, "Remove “Anna's iPhone”?")
        mouseClick(findChild(screen.removeDialog.footer, "cancelRemove"))
        tryVerify(() => !screen.removeDialog.visible)
        wait(300)
        compare(fixture.requests("DELETE /v1/devices/"), 0)
        screen.removeDialog.ask(screen.model.devices[1])
        tryVerify(() => screen.removeDialog.opened)
        mouseClick(findChild(screen.removeDialog.footer, "confirmRemove"))
        tryVerify(() => screen.model.devices.length === 4, 5000)
        compare(fixture.requests("DELETE /v1/devices/phone"), 1)
    }

    // Tab reaches every device's menu; Space opens it with Rename first.
    function test_keyboard() {
        const { fixture, screen } = loadedScreen()
        findChild(screen, "backButton").forceActiveFocus()
        const seen = []
        for (let step = 0; step < 6; ++step) {
            keyClick(Qt.Key_Tab)
            const item = screen.Window.activeFocusItem
            seen.push(item.objectName + ":" + (item.Accessible.name || ""))
        }
        compare(seen, ["deviceMenuButton:Actions: Work PC", "deviceMenuButton:Actions: Anna's iPhone",
                       "deviceMenuButton:Actions: Pixel Tablet", "deviceMenuButton:Actions: MacBook Air",
                       "deviceMenuButton:Actions: Home server", "backButton:Back"])
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Space)
        const menu = findChild(tile(screen, 0), "deviceMenu")
        tryVerify(() => menu.opened)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        tryVerify(() => screen.renameDialog.opened)
        compare(findChild(screen.renameDialog.contentItem, "nameField").text, "Work PC")
    }

    // Pulling the list down past its top loads it again; a failed reload keeps the list.
    function test_pullToRefresh() {
        const { fixture, screen } = loadedScreen()
        const loads = fixture.requests("GET /v1/devices")
        fixture.setDevicesMode("fail")
        const list = findChild(screen, "deviceList")
        mouseDrag(list, list.width / 2, 40, 0, 300, Qt.LeftButton, Qt.NoModifier, 10)
        tryVerify(() => fixture.requests("GET /v1/devices") === loads + 1, 5000)
        tryVerify(() => screen.model.loadFailed && !screen.model.loading, 5000)
        compare(screen.model.devices.length, 5)
        verify(findChild(screen, "deviceTiles").itemAt(0).visible)
    }

    // Material would set button labels in capitals; these show their texts as written.
    function test_buttonLabelsAsWritten_data() {
        return [
            { tag: "Retry", dialog: "", button: "retryButton", text: "Retry" },
            { tag: "rename Cancel", dialog: "renameDialog", button: "cancelRename", text: "Cancel" },
            { tag: "Save", dialog: "renameDialog", button: "saveRename", text: "Save" },
            { tag: "remove Cancel", dialog: "removeDialog", button: "cancelRemove", text: "Cancel" },
            { tag: "Remove", dialog: "removeDialog", button: "confirmRemove", text: "Remove" }
        ]
    }

    function test_buttonLabelsAsWritten(data) {
        const { fixture, screen } = loadedScreen()
        const button = data.dialog === "" ? findChild(screen, data.button)
                                          : findChild(screen[data.dialog].footer, data.button)
        verify(button, data.button)
        compare(button.text, data.text)
        compare(button.contentItem.font.capitalization, Font.MixedCase)
    }
}
