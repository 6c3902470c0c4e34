/*
 * Checks how an Accept-Language header is turned into one of three languages and how message texts
 * are filled in, using tables of exact expected values.
 */
#include "lab/backend/messages.hpp"

#include <gtest/gtest.h>

namespace velmo::lab {
namespace {

TEST(ChooseLanguage, HonoursOrderQualityAndRegions) {
  struct Case {
    const char* header;
    Language expected;
  };
  // Regions and letter case are ignored, unknown languages are skipped, and the highest quality
  // wins: ru at 0.9 beats en at 0.5. Quality 0 or an unreadable one rules an entry out, and
  // English is the fallback.
  const Case cases[] = {
      {"", Language::en},
      {"ru", Language::ru},
      {"uk", Language::uk},
      {"uk-UA", Language::uk},
      {"RU-ru", Language::ru},
      {"de-DE,de;q=0.9", Language::en},
      {"de-DE,uk;q=0.8,ru;q=0.7", Language::uk},
      {"en;q=0.5, ru;q=0.9", Language::ru},
      {"ru;q=0, uk", Language::uk},
      {"ru;q=bogus", Language::en},
      {"*", Language::en},
      {",,;;==", Language::en},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseLanguage(c.header), c.expected) << c.header;
}

TEST(Localized, FillsTheArgumentInEachLanguage) {
  EXPECT_EQ(localized(Text::deviceLimit, Language::en, "3"),
            "Device limit reached (3). Remove a device to add this one.");
  EXPECT_EQ(localized(Text::invalidField, Language::ru, "name"),
            "Поле «name» отсутствует или имеет неверное значение.");
  EXPECT_EQ(localized(Text::notFound, Language::uk), "Не знайдено.");
}

}  // namespace
}  // namespace velmo::lab
