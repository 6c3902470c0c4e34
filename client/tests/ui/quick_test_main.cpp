// The main of every Qt Quick Test suite of the client (velmo_quick_test): the suite's tst_*.qml files
// run against the module Velmo with the fixture type of VelmoTest.

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include "client/tests/ui/ui_environment.hpp"

class QuickTestSetup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() { velmo::client::testing::prepareUiApplication(); }
  void qmlEngineAvailable(QQmlEngine* engine) { velmo::client::testing::prepareUiEngine(*engine); }
};

int main(int argc, char** argv) {
  velmo::client::testing::prepareUiProcess();
  QuickTestSetup setup;
  return quick_test_main_with_setup(argc, argv, VELMO_QUICK_TEST_NAME, QUICK_TEST_SOURCE_DIR, &setup);
}

#include "quick_test_main.moc"
