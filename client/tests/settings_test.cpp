// Settings and the privacy flag on a real preferences file in a temporary directory.

#include <qcoro/qcorotask.h>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "client/lib/core/preferences.hpp"
#include "client/lib/core/settings.hpp"
#include "client/tests/await.hpp"

using namespace velmo::client;

// Values are planted and inspected through separately opened preferences, and AppSettings is
// loaded anew to see what really reached the file. All tests use one temporary directory, which
// init() selects and empties before each test and each data row.
class SettingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir _dir;

  // sync() writes the value out before the object goes, so that the next one opened reads it. The
  // preferences must be available, since openPreferences() returns null otherwise.
  static void put(const QString& key, const QVariant& value) {
    auto preferences = openPreferences();
    preferences->setValue(key, value);
    preferences->sync();
  }
  // Gives an invalid QVariant for an absent key, which sets a removed key apart from an empty
  // value.
  static QVariant stored(const QString& key) { return openPreferences()->value(key); }

  static std::unique_ptr<AppSettings> load() { return testing::await(AppSettings::load()); }

  void useDirectory(const QString& path) {
    // QSettings applies a new path only to objects created afterwards, so call this before opening
    // preferences.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
  }

 private slots:
  void initTestCase() { QVERIFY(_dir.isValid()); }
  void init() {
    // Set again each time because unavailableStoreGivesMemorySettings() points the path elsewhere.
    useDirectory(_dir.path());
    openPreferences()->clear();
  }

  void transportModeByExactName_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("mode");
    QTest::newRow("absent") << QVariant() << "auto";
    QTest::newRow("xrayOnly") << QVariant("xrayOnly") << "xrayOnly";
    QTest::newRow("wireguardOnly") << QVariant("wireguardOnly") << "wireguardOnly";
    // Names are compared with case, so "XrayOnly" falls back to "auto" like any unknown name.
    QTest::newRow("other capitals") << QVariant("XrayOnly") << "auto";
    QTest::newRow("unknown") << QVariant("fastest") << "auto";
  }
  void transportModeByExactName() {
    QFETCH(QVariant, stored);
    QFETCH(QString, mode);
    // An invalid value stands for the absent key, so nothing is written for that row.
    if (stored.isValid()) put("solvane.transport_mode", stored);
    QCOMPARE(transportModeName(load()->transportMode()), mode);
  }

  void loadsEverythingStored() {
    put("solvane.language", "uk");
    put("solvane.bypass_countries", QStringList{"ru", "by", "ru", "kz"});
    put("solvane.bypass_apps", QStringList{"steam.exe"});
    put("solvane.kill_switch", true);
    const auto settings = load();
    QCOMPARE(settings->language(), std::optional<QString>("uk"));
    // Duplicates go and the first position stays: ru, by, ru, kz becomes ru, by, kz.
    QCOMPARE(settings->bypassCountries(), QStringList({"ru", "by", "kz"}));
    QCOMPARE(settings->bypassApps(), QStringList{"steam.exe"});
    QVERIFY(settings->killSwitch());
  }

  void returnedSetsAreCopies() {
    put("solvane.bypass_countries", QStringList{"ru"});
    const auto settings = load();
    QStringList countries = settings->bypassCountries();
    // Changing the returned list must not reach the settings, where no signal or save would go
    // with it.
    countries.append("de");
    QCOMPARE(settings->bypassCountries(), QStringList{"ru"});
  }

  void languageSetterPersistsAndNotifiesOnlyOnChange() {
    auto settings = load();
    QSignalSpy changed(settings.get(), &AppSettings::changed);
    settings->setLanguage(QString("ru"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stored("solvane.language").toString(), "ru");

    put("solvane.language", "marker");  // a second write would replace this
    settings->setLanguage(QString("ru"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stored("solvane.language").toString(), "marker");

    settings->setLanguage(std::nullopt);
    QCOMPARE(changed.count(), 2);
    // std::nullopt removes the key rather than storing an empty string.
    QVERIFY(!stored("solvane.language").isValid());
    QCOMPARE(load()->language(), std::nullopt);
  }

  void transportSetterPersistsAndNotifiesOnlyOnChange() {
    auto settings = load();
    QSignalSpy changed(settings.get(), &AppSettings::changed);
    // Automatic is already in force when nothing is stored, so setting it is no change and sends
    // no signal.
    settings->setTransportMode(TransportMode::automatic);
    QCOMPARE(changed.count(), 0);
    settings->setTransportMode(TransportMode::wireguardOnly);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stored("solvane.transport_mode").toString(), "wireguardOnly");
    QCOMPARE(load()->transportMode(), TransportMode::wireguardOnly);
  }

  void unavailableStoreGivesMemorySettings() {
    // A directory below a regular file can never be created.
    QFile blocker(_dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path runs through the regular file, so opening the preferences fails.
    useDirectory(_dir.filePath("blocker/sub"));
    QVERIFY(!openPreferences());

    auto settings = load();
    // Loading still succeeds and gives the defaults.
    QCOMPARE(settings->transportMode(), TransportMode::automatic);
    QCOMPARE(settings->language(), std::nullopt);
    QVERIFY(settings->bypassCountries().isEmpty());
    QVERIFY(!settings->killSwitch());
    QSignalSpy changed(settings.get(), &AppSettings::changed);
    settings->setLanguage(QString("en"));
    settings->setTransportMode(TransportMode::xrayOnly);
    // Both changes are signalled although neither can be saved.
    QCOMPARE(changed.count(), 2);
    // The privacy flag has no such fallback: it throws, so a failed read can't be taken for "not
    // accepted".
    QVERIFY_THROWS_EXCEPTION(PreferencesException, testing::await(PrivacyNotice::accepted()));
  }

  void privacyNotice() {
    // init() has emptied the file, so an absent flag reads as not accepted.
    QVERIFY(!testing::await(PrivacyNotice::accepted()));
    testing::await(PrivacyNotice::accept());
    QVERIFY(testing::await(PrivacyNotice::accepted()));
    QCOMPARE(stored("solvane.privacy_notice_v1").toBool(), true);
  }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "settings_test.moc"
