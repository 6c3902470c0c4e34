import QtQuick
import QtQuick.Controls
import QtTest
import Velmo
import VelmoTest
import VelmoLocationsTest

// The locations screen: only the hint without nodes; with three nodes four entries, "Automatic" first,
// one marked; choosing by keyboard hands the node to the controller and closes the page; names for
// assistive technology.
TestCase {
    id: testCase
    name: "LocationsScreen"
    when: windowShown
    // A TestCase is invisible by default; the screens are looked at.
    visible: true
    width: 440
    height: 820

    Component {
        id: fixtureComponent
        UiFixture {}
    }

    Component {
        id: stackComponent
        AppScope {
            property alias stack: stack
            anchors.fill: parent
            StackView {
                id: stack
                anchors.fill: parent
                initialItem: Item {}
            }
        }
    }

    Component {
        id: locationsComponent
        LocationsScreen {}
    }

    function test_emptyListAndBack() {
        const fixture = createTemporaryObject(fixtureComponent, testCase)
        const stack = createTemporaryObject(stackComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: fixture.connection, settings: fixture.settings
        }).stack
        const screen = stack.push(locationsComponent)
        tryVerify(() => stack.depth === 2 && !stack.busy)
        verify(findChild(screen, "emptyHint").visible)
        compare(findChild(screen, "emptyHint").text,
                "No locations yet. Pull down on the main screen to refresh the list.")
        verify(!findChild(screen, "autoTile").visible)
        const back = findChild(screen, "backButton")
        compare(back.Accessible.name, "Back")
        back.forceActiveFocus()
        keyClick(Qt.Key_Return)
        tryVerify(() => stack.depth === 1)
    }

    Component {
        id: nodesComponent
        NodeListFixture {}
    }

    function pushWithNodes() {
        const fixture = createTemporaryObject(fixtureComponent, testCase)
        const nodes = createTemporaryObject(nodesComponent, testCase)
        nodes.loadThreeNodes()
        const stack = createTemporaryObject(stackComponent, testCase, {
            api: fixture.api, secureStore: fixture.secureStore, auth: fixture.auth,
            connection: nodes.connection, settings: fixture.settings
        }).stack
        const screen = stack.push(locationsComponent)
        tryVerify(() => stack.depth === 2 && !stack.busy)
        return { stack: stack, screen: screen, nodes: nodes }
    }

    function marked(screen, name) {
        return findChild(findChild(screen, name), "checkMark").visible
    }

    function test_entriesInTheBackendsOrder() {
        const page = pushWithNodes()
        const list = findChild(page.screen, "locationList")
        const tiles = []
        for (let i = 0; i < list.children.length; ++i)
            if (list.children[i].objectName !== "")
                tiles.push(list.children[i].objectName)
        compare(tiles, ["autoTile", "nodeTile_de-nue-1", "nodeTile_fi-hel-1", "nodeTile_nl-ams-1"])
        verify(!findChild(page.screen, "emptyHint").visible)
        verify(marked(page.screen, "autoTile"))
        verify(!marked(page.screen, "nodeTile_de-nue-1"))
        compare(findChild(page.screen, "nodeTile_de-nue-1").Accessible.name, "Germany, Nuremberg, bypasses blocking")
        compare(findChild(page.screen, "nodeTile_fi-hel-1").Accessible.name, "Finland, Helsinki")
        compare(findChild(page.screen, "autoTile").Accessible.name,
                "Automatic, The fastest server that works on your network")
    }

    function test_chooseByKeyboard() {
        const page = pushWithNodes()
        tryVerify(() => findChild(page.screen, "autoTile").activeFocus)
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        verify(findChild(page.screen, "nodeTile_fi-hel-1").activeFocus)
        keyClick(Qt.Key_Return)
        tryVerify(() => page.stack.depth === 1)

        const again = page.stack.push(locationsComponent)
        tryVerify(() => page.stack.depth === 2 && !page.stack.busy)
        verify(!marked(again, "autoTile"))
        verify(marked(again, "nodeTile_fi-hel-1"))
        findChild(again, "autoTile").forceActiveFocus()
        keyClick(Qt.Key_Space)
        tryVerify(() => page.stack.depth === 1)
        const third = page.stack.push(locationsComponent)
        tryVerify(() => page.stack.depth === 2 && !page.stack.busy)
        verify(marked(third, "autoTile"))
        verify(!marked(third, "nodeTile_fi-hel-1"))
    }

    // The system's back action leaves the page and changes nothing.
    function test_systemBackCloses_data() {
        return [
            { tag: "Esc", key: Qt.Key_Escape, modifiers: Qt.NoModifier },
            { tag: "Alt+Left", key: Qt.Key_Left, modifiers: Qt.AltModifier },
            { tag: "Back key", key: Qt.Key_Back, modifiers: Qt.NoModifier }
        ]
    }

    function test_systemBackCloses(data) {
        const page = pushWithNodes()
        tryVerify(() => findChild(page.screen, "autoTile").activeFocus)
        keyClick(data.key, data.modifiers)
        tryVerify(() => page.stack.depth === 1)
        const again = page.stack.push(locationsComponent)
        tryVerify(() => page.stack.depth === 2 && !page.stack.busy)
        verify(marked(again, "autoTile"))
    }

    // The choice reaches the controller before the page closes: when the page leaves the stack the
    // chosen node is already the marked one.
    function test_choiceBeforeClosing() {
        const page = pushWithNodes()
        const viewModel = page.screen.viewModel
        let markedWhenClosed = null
        const record = () => {
            if (page.stack.depth === 1 && markedWhenClosed === null)
                markedWhenClosed = viewModel.nodes.filter(node => node.marked).map(node => node.code)
        }
        page.stack.depthChanged.connect(record)
        mouseClick(findChild(page.screen, "nodeTile_fi-hel-1"))
        tryVerify(() => page.stack.depth === 1 && !page.stack.busy)
        page.stack.depthChanged.disconnect(record)
        compare(markedWhenClosed, ["fi-hel-1"])
    }
}
