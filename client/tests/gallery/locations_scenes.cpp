// The locations screen in the gallery: automatic choice, one node chosen, and no nodes yet.

#include <QQuickItem>

#include "client/tests/gallery/gallery.hpp"
#include "client/tests/locations/node_list_fixture.hpp"

namespace velmo::client::gallery {
namespace {

const QString locationsQml = u"import Velmo\nLocationsScreen {}"_qs;

// Three nodes from a scripted backend in place of the fixture's empty list; they live as long as the
// screen.
testing::NodeListFixture& showThreeNodes(QQuickItem& screen) {
  auto* nodes = new testing::NodeListFixture(&screen);
  nodes->loadThreeNodes();
  screen.property("viewModel").value<QObject*>()->setProperty("connection",
                                                                QVariant::fromValue(&nodes->connection()));
  return *nodes;
}

const Registration locationsScenes{
    {.screen = u"locations"_qs,
     .state = u"automatic"_qs,
     .qml = locationsQml,
     .settle = [](testing::UiFixture&, QQuickItem& screen) { showThreeNodes(screen); }},
    {.screen = u"locations"_qs,
     .state = u"manual"_qs,
     .qml = locationsQml,
     .settle = [](testing::UiFixture&, QQuickItem& screen) { showThreeNodes(screen).selectNode(u"fi-hel-1"_qs); }},
    {.screen = u"locations"_qs, .state = u"empty"_qs, .qml = locationsQml},
};

}  // namespace
}  // namespace velmo::client::gallery
