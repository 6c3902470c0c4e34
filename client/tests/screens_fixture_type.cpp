// Makes ScreensFixture known to QML as VelmoScreensTest.ScreensFixture in every executable that
// compiles this file (a static library's member would never be pulled in for it).

#include <QtQml/qqml.h>

#include "client/tests/screens_fixture.hpp"

namespace {

const int screensFixtureType =
    qmlRegisterType<velmo::client::testing::ScreensFixture>("VelmoScreensTest", 1, 0, "ScreensFixture");

}  // namespace
