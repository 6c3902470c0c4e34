// Data turned into localized text: byte sizes, place names, the active language and dates.

#include <QTest>
#include <limits>

#include "client/lib/l10n/app_localizations.hpp"
#include "client/lib/l10n/date_format.hpp"
#include "client/lib/l10n/format_bytes.hpp"
#include "client/lib/l10n/language.hpp"
#include "client/lib/l10n/place_name.hpp"

using namespace velmo::client;

namespace {

// Tables of inputs and exact expected strings for the formatting functions of the client. Each
// slot receives its rows from its _data partner and makes one call, without state shared between
// rows. Slots named like the function they test hide it inside the class, so these calls are
// written with the full namespace.
constexpr quint64 kib = 1024, mib = kib * 1024, gib = mib * 1024;

// The display name is the same Russian text for all nodes, so a result that contains it shows that
// placeName fell back to the backend's name.
VpnNode node(const QString& countryCode, const QString& city) {
  VpnNode result;
  result.countryCode = countryCode;
  result.city = city;
  result.displayName = QStringLiteral("Берлин (бэкенд)");
  return result;
}

}  // namespace

class L10nFormatTest : public QObject {
  Q_OBJECT

 private slots:
  void formatBytes_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << "en" << quint64(0) << "0 B";
    QTest::newRow("largest bytes") << "en" << quint64(1023) << "1023 B";
    QTest::newRow("one KB") << "en" << kib << "1.0 KB";
    // The unit is chosen before rounding: 1048575 bytes are still below one MB, and 1023.999 KB
    // then rounds to 1024.0 instead of moving up to 1.0 MB.
    QTest::newRow("largest KB") << "en" << mib - 1 << "1024.0 KB";
    QTest::newRow("one MB") << "en" << mib << "1.0 MB";
    QTest::newRow("largest MB") << "en" << gib - 1 << "1024.0 MB";
    QTest::newRow("one GB") << "en" << gib << "1.00 GB";
    QTest::newRow("five GB") << "en" << 5 * gib << "5.00 GB";
    // Exact ties go to the even digit; a hair above a tie goes up.
    QTest::newRow("1.25 KB tie down") << "en" << kib * 5 / 4 << "1.2 KB";
    QTest::newRow("1.75 KB tie up") << "en" << kib * 7 / 4 << "1.8 KB";
    // 1281 bytes are 1.25098 KB, just past the tie, so they round up to 1.3, while 1280 bytes are
    // exactly 1.25 and go to the even 1.2.
    QTest::newRow("above a tie") << "en" << kib * 5 / 4 + 1 << "1.3 KB";
    // GB values carry two decimals, so ties fall on the third: 1.125 goes to 1.12 and 1.375 to
    // 1.38.
    QTest::newRow("1.125 GB tie down") << "en" << gib * 9 / 8 << "1.12 GB";
    QTest::newRow("1.375 GB tie up") << "en" << gib * 11 / 8 << "1.38 GB";
    // GB is the largest unit. 2^64 - 1 divided by 2^30 falls just short of 17179869184 and rounds
    // to it, without overflowing.
    QTest::newRow("largest count") << "en" << std::numeric_limits<quint64>::max() << "17179869184.00 GB";
    QTest::newRow("ru keeps the full stop") << "ru" << kib * 3 / 2 << "1.5 КБ";
    QTest::newRow("ru bytes") << "ru" << quint64(512) << "512 Б";
    QTest::newRow("ru MB") << "ru" << 10 * mib << "10.0 МБ";
    QTest::newRow("uk GB") << "uk" << 2 * gib + gib / 4 << "2.25 ГБ";
  }

  void formatBytes() {
    QFETCH(QString, language);
    QFETCH(quint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(velmo::client::formatBytes(lookupAppLocalizations(language), bytes), expected);
  }

  void placeName_data() {
    QTest::addColumn<VpnNode>("node");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lower-case code en") << node("de", "Nuremberg") << "en"
                                        << "Germany, Nuremberg";
    QTest::newRow("lower-case code uk") << node("de", "Nuremberg") << "uk"
                                        << "Німеччина, Нюрнберг";
    QTest::newRow("ru") << node("FI", "Helsinki") << "ru"
                        << "Финляндия, Хельсинки";
    QTest::newRow("uk Hillsboro") << node("US", "Hillsboro") << "uk"
                                  << "США, Гіллсборо";
    QTest::newRow("same name city and country") << node("SG", "Singapore") << "uk"
                                                << "Сінгапур, Сінгапур";
    // For a city without a translation, English and Ukrainian build the name from city and
    // upper-cased country code, while Russian uses the node's display name.
    QTest::newRow("unknown city en") << node("de", "Berlin") << "en"
                                     << "Berlin, DE";
    QTest::newRow("unknown city uk") << node("de", "Berlin") << "uk"
                                     << "Berlin, DE";
    QTest::newRow("unknown city ru") << node("de", "Berlin") << "ru"
                                     << "Берлин (бэкенд)";
    // Case is ignored for country codes but not for cities, so "amsterdam" counts as unknown and
    // gets the fallback form.
    QTest::newRow("city case matters") << node("NL", "amsterdam") << "en"
                                       << "amsterdam, NL";
    // Helsinki is known under FI, but a known city is not enough when the country code is not.
    QTest::newRow("unknown country") << node("se", "Helsinki") << "en"
                                     << "Helsinki, SE";
    QTest::newRow("no city") << node("LT", "") << "en"
                             << ", LT";
  }

  void placeName() {
    QFETCH(VpnNode, node);
    QFETCH(QString, language);
    QFETCH(QString, expected);
    QCOMPARE(velmo::client::placeName(node, language), expected);
  }

  void resolveLanguage_data() {
    QTest::addColumn<QStringList>("locales");
    QTest::addColumn<QString>("expected");
    QTest::newRow("uk first") << QStringList{"uk_UA", "en_US"} << "uk";
    // The order of the list decides: the first locale with a supported language wins, and later
    // ones are not looked at.
    QTest::newRow("first supported wins") << QStringList{"en_GB", "ru_RU"} << "en";
    QTest::newRow("region plays no part") << QStringList{"ru_UA"} << "ru";
    QTest::newRow("unsupported skipped") << QStringList{"de_DE", "fr_FR", "uk"} << "uk";
    QTest::newRow("German only") << QStringList{"de_DE"} << "en";
    // With nothing supported in the list, or nothing in it at all, the result is English.
    QTest::newRow("empty") << QStringList{} << "en";
  }

  void resolveLanguage() {
    QFETCH(QStringList, locales);
    QFETCH(QString, expected);
    QList<QLocale> list;
    for (const QString& name : locales) list.append(QLocale(name));
    QCOMPARE(velmo::client::resolveLanguage(list), expected);
  }

  void languageCodeReplacesDeprecatedSubtags() {
    // "iw" is the old code for Hebrew, and "he" is the current one.
    QCOMPARE(languageCode(QLocale(u"iw_IL"_qs)), u"he"_qs);
    QCOMPARE(languageCode(QLocale(u"uk"_qs)), u"uk"_qs);
  }

  void dates_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("monthDay");
    QTest::addColumn<QString>("dateAndTime");
    QTest::newRow("en") << "en"
                        << "January 5"
                        << "Jan 5, 2027 14:03";
    QTest::newRow("ru") << "ru"
                        << "5 января"
                        << "5 янв. 2027\u202Fг. 14:03";
    QTest::newRow("uk") << "uk"
                        << "5 січня"
                        << "5 січ. 2027\u202Fр. 14:03";
  }

  void dates() {
    QFETCH(QString, language);
    QFETCH(QString, monthDay);
    QFETCH(QString, dateAndTime);
    QCOMPARE(formatMonthDay(QDate(2027, 1, 5), language), monthDay);
    // Built in local time, so the expected 14:03 holds in whatever time zone the test runs. The 59
    // seconds are cut off, not rounded up to 14:04.
    const QDateTime local(QDate(2027, 1, 5), QTime(14, 3, 59), Qt::LocalTime);
    QCOMPARE(formatDateAndTime(local, language), dateAndTime);
  }
};

QTEST_GUILESS_MAIN(L10nFormatTest)
#include "l10n_format_test.moc"
