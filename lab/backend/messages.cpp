/*
 * Picks one of three languages from an accept-language header and looks up user-facing texts in
 * it. chooseLanguage splits the header at commas, and for each item languageOfTag maps the tag to
 * a language while qualityOf reads its weight. localized then takes the chosen language and finds
 * the text in a constant table, filling in one placeholder. Nothing here fails: an unusable header
 * ends in English, and a text without a table row ends in the word "error".
 */
#include "lab/backend/messages.hpp"

#include <array>
#include <cctype>
#include <optional>

namespace velmo::lab {
namespace {

// One row of the catalog: the same text in each language. A translation needs its own "{}"
// wherever the English has one, or the argument is silently dropped in that language.
struct Entry {
  Text text;
  std::string_view en, ru, uk;
};

// Rows are found by their Text value, not by position, so their order is free. The compiler does
// not notice a Text enumerator without a row; localized would then return "error" for it.
constexpr std::array catalog{
    Entry{Text::notFound, "Not found.", "Не найдено.", "Не знайдено."},
    Entry{Text::methodNotAllowed, "This method is not supported here.", "Этот метод здесь не поддерживается.",
          "Цей метод тут не підтримується."},
    Entry{Text::badRequest, "Bad request.", "Некорректный запрос.", "Некоректний запит."},
    Entry{Text::invalidJson, "The request is not valid JSON.", "Запрос не является корректным JSON.",
          "Запит не є коректним JSON."},
    Entry{Text::invalidField, "Field \"{}\" is missing or has a wrong value.",
          "Поле «{}» отсутствует или имеет неверное значение.",
          "Поле «{}» відсутнє або має неправильне значення."},
    Entry{Text::bodyTooLarge, "The request is too large.", "Запрос слишком большой.", "Запит завеликий."},
    Entry{Text::unauthorized, "Please sign in.", "Требуется вход.", "Потрібно увійти."},
    Entry{Text::tokenExpired, "Your session has expired.", "Сеанс истёк.", "Сеанс закінчився."},
    Entry{Text::sessionEnded, "Your session has ended. Please sign in again.",
          "Сеанс завершён. Войдите снова.", "Сеанс завершено. Увійдіть знову."},
    Entry{Text::malformedAccessKey, "An access code has 16 letters and digits.",
          "Код доступа состоит из 16 букв и цифр.", "Код доступу складається з 16 літер і цифр."},
    Entry{Text::unknownAccessKey, "This access code is not valid. Check it against the email.",
          "Этот код доступа недействителен. Сверьте его с письмом.",
          "Цей код доступу недійсний. Звірте його з листом."},
    Entry{Text::invalidEmail, "Enter a valid email address.", "Введите правильный адрес электронной почты.",
          "Введіть правильну адресу електронної пошти."},
    Entry{Text::accountPending, "Your account is awaiting approval.",
          "Ваша учётная запись ожидает одобрения.", "Ваш обліковий запис очікує схвалення."},
    Entry{Text::deviceLimit, "Device limit reached ({}). Remove a device to add this one.",
          "Достигнут предел устройств ({}). Удалите устройство, чтобы добавить это.",
          "Досягнуто межі пристроїв ({}). Видаліть пристрій, щоб додати цей."},
    Entry{Text::deviceNotFound, "Device not found.", "Устройство не найдено.", "Пристрій не знайдено."},
    Entry{Text::deviceExists, "This device is already registered.", "Это устройство уже зарегистрировано.",
          "Цей пристрій уже зареєстровано."},
    Entry{Text::nodeNotFound, "Location not found.", "Локация не найдена.", "Локацію не знайдено."},
    Entry{Text::invalidLocale, "This language is not supported.", "Этот язык не поддерживается.",
          "Ця мова не підтримується."},
    Entry{Text::serviceUnavailable, "The service is temporarily unavailable. Try again later.",
          "Сервис временно недоступен. Попробуйте позже.",
          "Сервіс тимчасово недоступний. Спробуйте пізніше."},
    Entry{Text::internalError, "Something went wrong on our side. Try again later.",
          "Что-то пошло не так на нашей стороне. Попробуйте позже.",
          "Щось пішло не так на нашому боці. Спробуйте пізніше."},
    Entry{Text::requestReceived, "Request received.", "Запрос получен.", "Запит отримано."},
    Entry{Text::reportReceived, "Thank you! We received your report.", "Спасибо! Мы получили ваше сообщение.",
          "Дякуємо! Ми отримали ваше повідомлення."},
};

// Strips spaces and tabs only, the optional whitespace that HTTP allows around list items and
// parameters. The result is a view into the caller's text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Compares only the part before the first "-" or "_", in lower case: "uk-UA" and "UK" both give
// uk. Other languages, the wildcard "*" and an empty tag give nullopt, so the caller passes over
// them.
std::optional<Language> languageOfTag(std::string_view tag) {
  std::string primary;
  for (char c : tag.substr(0, tag.find_first_of("-_"))) {
    // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes,
    // hence the cast to unsigned char.
    primary += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (primary == "en") return Language::en;
  if (primary == "ru") return Language::ru;
  if (primary == "uk") return Language::uk;
  return std::nullopt;
}

// q in thousandths; a malformed q counts as 0 (not acceptable), as the header's grammar asks.
int qualityOf(std::string_view parameters) {
  for (size_t start = 0; start < parameters.size();) {
    size_t end = parameters.find(';', start);
    // Without a further ";" end is npos, and the oversized length is cut by substr to the rest of
    // the text.
    std::string_view parameter = trim(parameters.substr(start, end - start));
    if (parameter.starts_with("q=") || parameter.starts_with("Q=")) {
      std::string_view value = parameter.substr(2);
      if (value == "1" || value.starts_with("1.")) return 1000;
      if (!value.starts_with("0")) return 0;
      int thousandths = 0;
      // Takes at most three digits after "0.", so further digits are cut off, not rounded. A bare
      // "0" or "0." leaves the fraction empty and yields 0.
      std::string_view fraction = value.size() > 2 && value[1] == '.' ? value.substr(2, 3) : "";
      for (size_t i = 0; i < 3; ++i) {
        // Missing digits count as zeros, which scales short fractions: "0.8" is read as 8, 0, 0
        // and gives 800, "0.25" gives 250.
        char digit = i < fraction.size() ? fraction[i] : '0';
        if (digit < '0' || digit > '9') return 0;
        thousandths = thousandths * 10 + (digit - '0');
      }
      return thousandths;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // No q parameter was found, which means full weight.
  return 1000;
}

}  // namespace

Language chooseLanguage(std::string_view acceptLanguage) {
  Language best = Language::en;
  int bestQuality = 0;
  // The bound includes the size itself, so an empty header or a trailing comma gives one last
  // empty item, which matches no language.
  for (size_t start = 0; start <= acceptLanguage.size();) {
    size_t end = acceptLanguage.find(',', start);
    std::string_view item = acceptLanguage.substr(start, end == std::string_view::npos ? end : end - start);
    size_t semicolon = item.find(';');
    std::string_view tag = trim(item.substr(0, semicolon));
    int quality = semicolon == std::string_view::npos ? 1000 : qualityOf(item.substr(semicolon + 1));
    // The strict comparison lets the earlier of two equal items win and keeps an item with q=0
    // from ever being chosen. For "de, uk;q=0.8, ru;q=0.9" de is passed over, uk sets 800 and ru
    // replaces it with 900.
    if (auto language = languageOfTag(tag); language && quality > bestQuality) {
      best = *language;
      bestQuality = quality;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return best;
}

std::string localized(Text text, Language language, std::string_view argument) {
  for (const Entry& entry : catalog) {
    if (entry.text != text) continue;
    std::string result(language == Language::ru ? entry.ru : language == Language::uk ? entry.uk : entry.en);
    // Only the first "{}" is replaced, and the inserted argument is not searched again, so braces
    // inside it stay as they are. An empty argument removes the placeholder.
    if (size_t at = result.find("{}"); at != std::string::npos) result.replace(at, 2, argument);
    return result;
  }
  return "error";
}

}  // namespace velmo::lab
