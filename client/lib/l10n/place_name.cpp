/*
 * Builds the label of a node from two constant tables, one of countries by code and one of cities
 * by name. The table names are used only when both lookups succeed, so a label never joins a
 * translated half with an untranslated one. Otherwise the whole label comes from the node's own
 * fields.
 */
#include "client/lib/l10n/place_name.hpp"

#include <array>

namespace velmo::client {

namespace {

// One row: the key to match and the name in each language. The pointers refer to string literals,
// so lookup can hand them out without copying.
struct PlaceNames {
  const char16_t* key;
  const char16_t* en;
  const char16_t* ru;
  const char16_t* uk;
};

// Keys are upper case because placeName upper-cases the node's country code before it searches.
constexpr std::array countries{
    PlaceNames{u"FI", u"Finland", u"Финляндия", u"Фінляндія"},
    PlaceNames{u"DE", u"Germany", u"Германия", u"Німеччина"},
    PlaceNames{u"NL", u"Netherlands", u"Нидерланды", u"Нідерланди"},
    PlaceNames{u"LT", u"Lithuania", u"Литва", u"Литва"},
    PlaceNames{u"US", u"USA", u"США", u"США"},
    PlaceNames{u"SG", u"Singapore", u"Сингапур", u"Сінгапур"},
};

// Matched as the backend spells them, case included.
constexpr std::array cities{
    PlaceNames{u"Helsinki", u"Helsinki", u"Хельсинки", u"Гельсінкі"},
    PlaceNames{u"Falkenstein", u"Falkenstein", u"Фалькенштайн", u"Фалькенштайн"},
    PlaceNames{u"Nuremberg", u"Nuremberg", u"Нюрнберг", u"Нюрнберг"},
    PlaceNames{u"Amsterdam", u"Amsterdam", u"Амстердам", u"Амстердам"},
    PlaceNames{u"Vilnius", u"Vilnius", u"Вильнюс", u"Вільнюс"},
    PlaceNames{u"Ashburn", u"Ashburn", u"Эшберн", u"Ешберн"},
    PlaceNames{u"Hillsboro", u"Hillsboro", u"Хилсборо", u"Гіллсборо"},
    PlaceNames{u"Singapore", u"Singapore", u"Сингапур", u"Сінгапур"},
};

template <std::size_t N>
const char16_t* lookup(const std::array<PlaceNames, N>& table, const QString& key, const QString& language) {
  for (const PlaceNames& row : table) {
    if (key != QStringView(row.key)) continue;
    if (language == u"en") return row.en;
    if (language == u"ru") return row.ru;
    if (language == u"uk") return row.uk;
    // A language without a column counts as a missing name, just like an unknown key.
    return nullptr;
  }
  return nullptr;
}

}  // namespace

QString placeName(const VpnNode& node, const QString& language) {
  const QString country = node.countryCode.toUpper();
  const char16_t* countryName = lookup(countries, country, language);
  const char16_t* cityName = lookup(cities, node.city, language);
  // For example, "de" and "Nuremberg" in "uk" give "Німеччина, Нюрнберг".
  if (countryName && cityName)
    return QString::fromUtf16(countryName) + QStringLiteral(", ") + QString::fromUtf16(cityName);
  // Russian falls back to the node's display name, the other languages to city and code, city
  // first: "Paris" with "fr" gives "Paris, FR".
  if (language == u"ru") return node.displayName;
  return node.city + QStringLiteral(", ") + country;
}

}  // namespace velmo::client
