// Makes NodeListFixture known to the QML of the locations screen's Qt Quick tests before they load.

#include "client/tests/locations/node_list_fixture.hpp"

namespace {
const bool registered = (velmo::client::testing::registerNodeListFixture(), true);
}  // namespace
